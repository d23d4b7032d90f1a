#pragma once
// The rewarded-video offer: keeps one video loaded, shows it on request and pays 50 coins
// once the video has been watched to the end. RewardedVideoPanel is the full-screen panel
// the video plays on.
#include <array>
#include <string>

#include "engine/controller.h"
#include "services/ads/rewarded_video.h"
#include "ui/toast.h"

namespace qv {

class GoogleAds : public Controller {
 public:
  ads::RewardedVideoAd* rewardBasedVideo = nullptr;
  bool rewardAmount = false;
  Widget* coinAmount = nullptr;
  Widget* RewardedAdsWindow = nullptr;
  Widget* RewarededText = nullptr;
  ui::Toast toast;  // RewardedAdsWindow
  AudioClip videoSound;
  std::string appId = "qorvane-app";
  std::string adUnitId = "qorvane-rewarded-coins";
  std::array<std::string, 2> myfonts{"en", "bn"};

  void Describe(Binder& b) override;
  void Start() override;
  void Update() override;
  void OnDestroy() override { subscription_.Reset(); }

  void ShowRewardedBasedAds();
  void RequestRewardBasedVideo();
  void ShowMessage(const std::string& msg, double time);

 private:
  void Handle(const ads::AdEvent& ev);
  void PayReward();
  std::string WithBangla(const std::string& fixed, std::string_view key) const;
  ads::Subscription subscription_;
};

class RewardedVideoPanel : public Controller {
 public:
  Widget* videoPanel = nullptr;
  Widget* videoGauge = nullptr;
  Widget* videoCountdown = nullptr;
  Widget* videoDone = nullptr;
  Widget* videoTitle = nullptr;
  Widget* learnMore = nullptr;  // the caption of the learn-more button
  std::array<std::string, 2> myfonts{"en", "bn"};

  void Describe(Binder& b) override;
  void Awake() override;
  void OnDestroy() override;
  void Update() override;
  void CloseVideoAd();
  void LearnMoreVideoAd();

 private:
  ads::RewardedVideoAd* ad_ = nullptr;
};

}  // namespace qv
