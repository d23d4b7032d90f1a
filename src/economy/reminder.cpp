#include "economy/reminder.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "services/notify/notifications.h"

namespace qv::economy {

void ScheduleReminder(Engine& e, const Reminder& r) {
  auto* n = e.Service<notify::Notifications>();
  if (!n) {
    log::Error("no notification layer in this build; reminder \"{}\" is not scheduled", r.title);
    return;
  }
  n->RegisterChannel({r.channel, r.channelName, r.channelDescription, notify::Importance::High});
  // One reminder per channel: a newer one replaces the one still waiting.
  n->CancelChannel(r.channel);
  n->Schedule({0, r.channel, r.title, r.text, r.fireTicks, kSmallIcon, kLargeIcon});
}

}  // namespace qv::economy
