/*
 * Keeps the coin balance in the settings store and tells listeners about each new value. Credit
 * and Charge work out the new balance and hand it to Store, which writes it and then notifies. The
 * balance is not cached, so each read goes back to the store.
 */
#include "settings/wallet.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/engine.h"
#include "engine/log.h"
#include "settings/keys.h"

namespace qv {

Wallet& Wallet::Of(Engine& e) {
  if (auto* w = e.Service<Wallet>()) return *w;
  return e.AddService<Wallet>(e.Store());
}

int Wallet::Balance() const { return store_.GetInt(keys::qor_coins, keys::qor_coinsStartGrant); }

void Wallet::Open() {
  // No listener is told, since Balance already reported the grant for the absent key.
  if (!store_.HasKey(keys::qor_coins)) store_.SetInt(keys::qor_coins, keys::qor_coinsStartGrant);
}

int Wallet::Credit(int amount) {
  if (amount < 0) {
    log::Error("wallet: a credit of {} coins is refused; charges go through Charge", amount);
    return Balance();
  }
  // Added in 64 bits, as two large ints would overflow before the cap could apply.
  const int64_t sum = int64_t{Balance()} + amount;
  const int balance = static_cast<int>(std::min<int64_t>(sum, std::numeric_limits<int>::max()));
  Store(balance);
  return balance;
}

bool Wallet::Charge(int amount) {
  if (amount < 0) {
    log::Error("wallet: a charge of {} coins is refused", amount);
    return false;
  }
  const int balance = Balance();
  if (balance < amount) return false;
  Store(balance - amount);
  return true;
}

void Wallet::Store(int balance) {
  store_.SetInt(keys::qor_coins, balance);
  // A listener may subscribe or leave while we call round: call those present now, by id.
  std::vector<int> ids;
  for (auto& [id, l] : listeners_) ids.push_back(id);
  for (int id : ids) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const auto& p) { return p.first == id; });
    if (it == listeners_.end()) continue;
    // Called through a copy: a listener that unsubscribes itself would otherwise destroy the
    // function while it runs.
    Listener l = it->second;
    l(balance);
  }
}

Subscription Wallet::OnChange(Listener l) {
  const int id = nextId_++;
  listeners_.emplace_back(id, std::move(l));
  // The handle captures this wallet, so the wallet must still exist when the subscription ends.
  return Subscription([this, id] { std::erase_if(listeners_, [id](const auto& p) { return p.first == id; }); });
}

}  // namespace qv
