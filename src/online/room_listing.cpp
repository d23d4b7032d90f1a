/*
 * Turns the server's room list changes into rows and shows a window of visibleRows of them. Two
 * containers must stay in step: _listing owns the rows in display order, and byName_ points into
 * it by room name. Updates arrive only while the menu is enabled, and a click on a row hands its
 * room name to the lobby.
 */
#include "online/room_listing.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"
#include "online/lobby.h"
#include "online/transforms.h"

namespace qv {

RoomListing::RoomListing(RoomListingMenu& menu, Widget* rowObject) : row(rowObject), menu_(menu) {
  _Text = row->Child("_Text");
  // A template without a text child shows the name on the row object itself.
  if (!_Text) _Text = row;
  // The handler keeps this object's address, so a RoomListing must not move; the list holds it
  // through a unique_ptr for that reason.
  if (row->button) row->button->onClickCode = [this] { Onclick_Button(); };
}

void RoomListing::SetRoomInfo(const net::RoomInfo& roomInfo) {
  RoomInfo = roomInfo;
  _Text->SetText("#" + roomInfo.name);
}

void RoomListing::Onclick_Button() {
  // The lobby pays for the try, as for a name typed or a random join.
  auto* canvases = menu_._roomsCanvases;
  Game_Lobby* lobby = canvases && canvases->CreateOrJoinRoomCanvas() ? canvases->CreateOrJoinRoomCanvas()->_gameLobby : nullptr;
  if (lobby) lobby->JoinListedRoom(RoomInfo.name);
  else log::Error("RoomListing: the room list is not wired to the lobby; the pick is dropped");
}

void RoomListingMenu::Describe(Binder& b) {
  b.Bind("_content", _content);
  b.Bind("_roomListing", _roomListing, Need::Button);
  b.Value("visibleRows", visibleRows);
  b.Value("rowHeight", rowHeight);
  b.OpInt("ScrollRooms", [this](int steps) { ScrollRooms(steps); });
}

void RoomListingMenu::OnEnable() {
  if (!net_) net_ = NetOf(engine());
  if (net_ && !listening_) {
    net_->AddListener(this);
    listening_ = true;
  }
}

void RoomListingMenu::OnDisable() {
  if (net_ && listening_) net_->RemoveListener(this);
  listening_ = false;
}

void RoomListingMenu::OnDestroy() { OnDisable(); }

RoomListing* RoomListingMenu::Find(const std::string& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

void RoomListingMenu::OnRoomListUpdate(const std::vector<net::RoomInfo>& roomList) {
  bool changed = false;
  for (const net::RoomInfo& info : roomList) {
    auto it = byName_.find(info.name);
    if (info.removedFromList) {
      if (it == byName_.end()) continue;
      // The pointer is copied out before the map entry goes, and the widget is destroyed before
      // the list erase frees the row that names it.
      RoomListing* gone = it->second;
      byName_.erase(it);
      Destroy(gone->row);
      auto at = std::find_if(_listing.begin(), _listing.end(), [gone](const auto& r) { return r.get() == gone; });
      if (at != _listing.end()) _listing.erase(at);
      changed = true;
      continue;
    }
    if (it != byName_.end()) continue;  // a row keeps the description it was made with
    Widget* copy = Instantiate(*_roomListing, _content);
    if (!copy) continue;
    auto row = std::make_unique<RoomListing>(*this, copy);
    row->SetRoomInfo(info);
    byName_.emplace(info.name, row.get());
    _listing.push_back(std::move(row));
    changed = true;
  }
  // One layout serves the whole batch of changes.
  if (changed) Layout();
}

void RoomListingMenu::OnJoinedRoomHere() {
  if (_roomsCanvases) _roomsCanvases->CurrentRoomCanvas()->Show();
  Transforms::DestroyChildren(*this, *_content, false);
  _listing.clear();
  // The map's pointers refer to rows that _listing has just freed, so both are cleared together.
  byName_.clear();
  first_ = 0;
}

void RoomListingMenu::Clear() {
  Transforms::DestroyChildren(*this, *_content, false);
  _listing.clear();
  byName_.clear();
  first_ = 0;
}

void RoomListingMenu::ScrollRooms(int steps) {
  const int count = static_cast<int>(_listing.size());
  // With 12 rows and 5 visible, one step moves from 0 to 5, and the next is held at 7 instead of
  // 10, so the last window is still full.
  first_ = std::clamp(first_ + steps * visibleRows, 0, std::max(0, count - visibleRows));
  Layout();
}

// Rows outside the shown window are hidden, so a list of a thousand rooms costs a frame what
// a list of five does.
void RoomListingMenu::Layout() {
  const int count = static_cast<int>(_listing.size());
  // Removals can leave the window past the end: at first row 7, a list shrinking from 12 to 9 rows
  // pulls it back to 4.
  first_ = std::clamp(first_, 0, std::max(0, count - visibleRows));
  for (int i = 0; i < count; ++i) {
    Widget* w = _listing[i]->row;
    const bool shown = i >= first_ && i < first_ + visibleRows;
    // Positions count from the window's top: row 7 with first_ at 5 and a height of 64 lands at
    // 128.
    if (shown) w->rect.y = static_cast<float>(i - first_) * rowHeight;
    if (w->ActiveSelf() != shown) {
      w->SetActiveSilently(shown);  // rows carry no controllers
      w->Touch();
    }
  }
  _content->Touch();
}

QV_REGISTER_CONTROLLER(RoomListingMenu);

}  // namespace qv
