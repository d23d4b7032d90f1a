/*
 * Offers a video for coins and drives the panel it plays on. GoogleAds subscribes to the ad
 * service and asks for a video; events arrive in Handle, which only raises a flag for a reward,
 * and Update then pays it. RewardedVideoPanel takes no events: it polls the same service every
 * frame and shows, fills or hides itself accordingly. Both classes keep a null service pointer
 * when the build has no ad layer, and test it before use.
 */
#include "economy/google_ads.h"

#include <cmath>

#include "engine/engine.h"
#include "engine/log.h"
#include "settings/keys.h"
#include "settings/localisation.h"
#include "settings/wallet.h"
#include "ui/text.h"

namespace qv {

namespace {
// The payout and its messages use this figure; the amount carried by the ad event is only logged.
constexpr int kVideoReward = 50;
}

void GoogleAds::Describe(Binder& b) {
  b.Bind("coinAmount", coinAmount, Need::Text);
  b.Bind("RewardedAdsWindow", RewardedAdsWindow);
  b.Bind("RewarededText", RewarededText, Need::Text);
  b.BindFonts("myfonts", myfonts);
  b.Bind("videoSound", videoSound);
  b.Value("appId", appId);
  b.Value("adUnitId", adUnitId);
  b.Op("ShowRewardedBasedAds", [this] { ShowRewardedBasedAds(); });
}

void GoogleAds::Start() {
  // Attached before the service check, so that a build without an ad layer can still tell the
  // player that no video is available.
  toast.Attach(*this, RewardedAdsWindow, RewarededText, ui::Toast::Overlap::FirstEnds);
  rewardBasedVideo = engine().Service<ads::RewardedVideoAd>();
  if (!rewardBasedVideo) {
    log::Error("no rewarded-video layer in this build; the video offer stays empty");
    return;
  }
  rewardBasedVideo->Initialize(appId);
  // Subscribing comes before the first request, so that the outcome of that load reaches Handle.
  subscription_ = rewardBasedVideo->Subscribe([this](const ads::AdEvent& ev) { Handle(ev); });
  RequestRewardBasedVideo();
}

void GoogleAds::RequestRewardBasedVideo() {
  if (rewardBasedVideo) rewardBasedVideo->LoadAd(adUnitId);
}

void GoogleAds::Handle(const ads::AdEvent& ev) {
  using K = ads::AdEventKind;
  switch (ev.kind) {
    case K::Loaded: log::Info("HandleRewardBasedVideoLoaded event received"); break;
    case K::FailedToLoad:
      RequestRewardBasedVideo();
      log::Info("HandleRewardBasedVideoFailedToLoad event received with message: {}", ev.message);
      break;
    case K::Opening: log::Info("HandleRewardBasedVideoOpened event received"); break;
    case K::Started: log::Info("HandleRewardBasedVideoStarted event received"); break;
    case K::Rewarded:
      // Only notes the reward; the sound, message and credit follow in the next Update.
      rewardAmount = true;
      log::Info("HandleRewardBasedVideoRewarded event received for {} {}", ev.amount, ev.type);
      break;
    case K::Closed:
      // The closed video is used up, so the next one is requested now to be ready for the next
      // press.
      RequestRewardBasedVideo();
      log::Info("HandleRewardBasedVideoClosed event received");
      break;
    case K::LeftApplication: log::Info("HandleRewardBasedVideoLeftApplication event received"); break;
  }
}

void GoogleAds::ShowRewardedBasedAds() {
  // The message below covers three cases: no ad layer, no video loaded yet, and a video that
  // refused to show.
  if (rewardBasedVideo && rewardBasedVideo->IsLoaded() && rewardBasedVideo->Show()) return;
  ShowMessage(WithBangla("No ads avilable right now, try again later!", "adNoneNow"), 2.5);
}

// The video's two messages are fixed English texts; a Bangla game says them in Bangla too,
// on a line of their own below.
std::string GoogleAds::WithBangla(const std::string& fixed, std::string_view key) const {
  if (StoredFontIndex(Store()) != 1) return fixed;
  std::string bn = ui::L(key);
  const std::string_view slot = "{n}";
  // Puts the payout into the translated text: "{n}" becomes "50". Only the first slot is replaced,
  // and a text without one stays as it is.
  if (auto at = bn.find(slot); at != std::string::npos) bn.replace(at, slot.size(), std::to_string(kVideoReward));
  return fixed + "\n<size=26>" + bn + "</size>";
}

void GoogleAds::Update() {
  if (!rewardAmount) return;
  // Cleared before paying, so one reward is paid once and not again every frame.
  rewardAmount = false;
  PayReward();
}

void GoogleAds::PayReward() {
  if (ui::SoundOn(Store())) {
    // PlayOneShot mixes with what is already playing, so this source is silenced first. It belongs
    // to this controller alone; music on another controller's source plays on.
    if (Source().IsPlaying()) Source().Stop();
    Source().PlayOneShot(videoSound);
  }
  const std::string msg = "You Got " + std::to_string(kVideoReward) + " Coins";
  ShowMessage(WithBangla(msg, "adGotCoins"), 2.5);
  // The payment itself happens inside this label update: Credit adds the coins and its result is
  // the number shown.
  coinAmount->SetText(std::to_string(Wallet::Of(engine()).Credit(kVideoReward)));
}

void GoogleAds::ShowMessage(const std::string& msg, double time) {
  toast.Show(msg, StoredFontIndex(Store()) == 1 ? myfonts[1] : std::string(), time);
}

// ---- the video panel

void RewardedVideoPanel::Describe(Binder& b) {
  b.Bind("videoPanel", videoPanel);
  b.Bind("videoGauge", videoGauge, Need::Image);
  b.Bind("videoCountdown", videoCountdown, Need::Text);
  b.Bind("videoDone", videoDone);
  b.Bind("videoTitle", videoTitle, Need::Text);
  b.Bind("LearnMoreVideoAd", learnMore, Need::Text);
  b.BindFonts("myfonts", myfonts);
  b.Op("CloseVideoAd", [this] { CloseVideoAd(); });
  b.Op("LearnMoreVideoAd", [this] { LearnMoreVideoAd(); });
}

void RewardedVideoPanel::Awake() {
  ad_ = engine().Service<ads::RewardedVideoAd>();
  if (ad_) ad_->AttachPanel();
  videoPanel->SetActive(false);
  const int font = ApplyStoredLanguage(Store());
  videoTitle->SetText("<b>" + ui::L("adTitle1") + "</b> <color=yellow>" + ui::L("adTitle2") + "</color>");
  learnMore->SetText(ui::L("adLearnMore"));
  ui::ApplyFont(*videoPanel, myfonts[static_cast<size_t>(font)]);
}

void RewardedVideoPanel::OnDestroy() {
  // Tells the service that its panel is gone; clearing the pointer then turns any later call here
  // into a no-op.
  if (ad_) ad_->DetachPanel();
  ad_ = nullptr;
}

void RewardedVideoPanel::Update() {
  const bool showing = ad_ && ad_->GetState() == ads::RewardedVideoAd::State::Showing;
  // Switches the panel only when its state differs from the service's, so a video ended elsewhere
  // also hides it at the next Update.
  if (videoPanel->ActiveSelf() != showing) videoPanel->SetActive(showing);
  if (!showing) return;
  videoGauge->SetFill(static_cast<float>(ad_->Progress()));
  // Rounded up, so 4.2 seconds left reads 5 and 0 appears only when no time remains.
  videoCountdown->SetText(std::to_string(static_cast<int>(std::ceil(ad_->SecondsLeft()))));
  videoCountdown->SetActive(!ad_->Completed());
  videoDone->SetActive(ad_->Completed());
}

void RewardedVideoPanel::CloseVideoAd() {
  if (ad_) ad_->Close();
  // Hides the panel at once instead of at the next Update. The captions and font are then set
  // again, so the next video appears in the language stored by now.
  videoPanel->SetActive(false);
  const int font = ApplyStoredLanguage(Store());
  videoTitle->SetText("<b>" + ui::L("adTitle1") + "</b> <color=yellow>" + ui::L("adTitle2") + "</color>");
  learnMore->SetText(ui::L("adLearnMore"));
  ui::ApplyFont(*videoPanel, myfonts[static_cast<size_t>(font)]);
}

void RewardedVideoPanel::LearnMoreVideoAd() {
  if (ad_) ad_->LeaveApplication();
}

QV_REGISTER_CONTROLLER(GoogleAds);
QV_REGISTER_CONTROLLER(RewardedVideoPanel);

}  // namespace qv
