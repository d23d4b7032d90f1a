#pragma once
// The online settings asset: the game version announced to the room server and the stem of the
// nickname a player without a profile goes by. GameSettings and MasterManager are data assets
// packaged with the game; SingletonAsset finds the one loaded asset of a type.
#include <string>
#include <vector>

#include "engine/controller.h"
#include "engine/log.h"

namespace qv {

class Random;

// The loaded assets of type T, in the order they were loaded.
template <class T>
std::vector<T*>& LoadedAssets() {
  static std::vector<T*> assets;
  return assets;
}

// A data asset: loaded (listed) while it lives.
template <class T>
class DataAsset {
 public:
  DataAsset() { LoadedAssets<T>().push_back(static_cast<T*>(this)); }
  DataAsset(const DataAsset&) = delete;
  DataAsset& operator=(const DataAsset&) = delete;
  ~DataAsset();
};

template <class T>
class SingletonAsset {
 public:
  // The one loaded asset of type T; null, with an error logged, when there is none or more than
  // one. A failed lookup is not remembered, so the next access searches again.
  static T* Instance() {
    if (_instance) return _instance;
    const auto& found = LoadedAssets<T>();
    if (found.size() == 1) return _instance = found.front();
    if (found.empty())
      log::Error("SingletonAsset<{}>: no asset of type {} was found", T::kAssetType, T::kAssetType);
    else
      log::Error("SingletonAsset<{}>: more than one asset of type {} was found", T::kAssetType, T::kAssetType);
    return nullptr;
  }

 protected:
  friend class DataAsset<T>;
  static inline T* _instance = nullptr;
};

template <class T>
DataAsset<T>::~DataAsset() {
  auto& list = LoadedAssets<T>();
  std::erase(list, static_cast<T*>(this));
  if constexpr (std::is_base_of_v<SingletonAsset<T>, T>) {
    if (SingletonAsset<T>::_instance == static_cast<T*>(this)) SingletonAsset<T>::_instance = nullptr;
  }
}

class GameSettings : public DataAsset<GameSettings> {
 public:
  static constexpr const char* kAssetType = "GameSettings";
  std::string _gameVersion = "0.0.3";
  std::string _nickName = "qor";

  const std::string& GameVersion() const { return _gameVersion; }
  // "qor" and a fresh whole number 0-9998 on every read.
  std::string NickName(Random& random) const;
};

class MasterManager : public SingletonAsset<MasterManager>, public DataAsset<MasterManager> {
 public:
  static constexpr const char* kAssetType = "MasterManager";
  qv::GameSettings* _gameSettings = nullptr;

  explicit MasterManager(qv::GameSettings* settings = nullptr) : _gameSettings(settings) {}
  // The settings of the one MasterManager; null when it cannot be found.
  static qv::GameSettings* GameSettings();
};

// Keeps the scene's reference to the MasterManager asset; no behaviour of its own.
class SingletonReferences : public Controller {
 public:
  MasterManager* masterManager = nullptr;
  void Describe(Binder& b) override;
};

}  // namespace qv
