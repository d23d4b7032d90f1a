#pragma once
// The coin wallet: the one owner of "qor_coins". Every screen that shows, pays or charges
// coins goes through it, so an absent wallet means the same everywhere (the start grant)
// and the balance stays inside the range of the stored 32-bit int.
#include <functional>
#include <utility>
#include <vector>

#include "engine/subscription.h"

namespace qv {

// What one attempt to enter an online room costs: the menu's gate, the lobby's charge and the
// texts that tell the player all read it here.
inline constexpr int kRoomEntryCoins = 100;

class Engine;
class SettingsStore;

class Wallet {
 public:
  explicit Wallet(SettingsStore& store) : store_(store) {}
  Wallet(const Wallet&) = delete;
  Wallet& operator=(const Wallet&) = delete;

  // The engine's wallet, made on first use.
  static Wallet& Of(Engine& e);

  // An absent wallet holds the start grant.
  int Balance() const;
  bool CanAfford(int amount) const { return Balance() >= amount; }
  // Writes the start grant when the wallet is absent (the first start of the game).
  void Open();
  // Adds AMOUNT (0 or more), stopping at the largest balance the store holds. Returns the
  // new balance.
  int Credit(int amount);
  // Takes AMOUNT (0 or more) when the balance covers it; false, and nothing taken, otherwise.
  bool Charge(int amount);

  // Called with the new balance after every change made here, on the main thread.
  using Listener = std::function<void(int balance)>;
  [[nodiscard]] Subscription OnChange(Listener l);

 private:
  void Store(int balance);
  SettingsStore& store_;
  int nextId_ = 1;
  std::vector<std::pair<int, Listener>> listeners_;
};

}  // namespace qv
