// The room client's WebSocket in a web page: the browser's own socket, whose events arrive on
// the page's one thread between frames. A page served over https talks wss:// to the server.
#include <emscripten/emscripten.h>
#include <emscripten/websocket.h>

#include <map>

#include "engine/log.h"
#include "services/net/transport.h"

namespace qv::net {

namespace {

class BrowserTransport;

// Socket callbacks carry a number, not a pointer: a socket's last events can still be queued
// in the browser after its transport is gone, and then they find nobody.
std::map<int, BrowserTransport*>& Live() {
  static std::map<int, BrowserTransport*> live;
  return live;
}
int nextToken = 1;

BrowserTransport* Find(void* user) {
  auto it = Live().find(static_cast<int>(reinterpret_cast<intptr_t>(user)));
  return it == Live().end() ? nullptr : it->second;
}

class BrowserTransport final : public Transport {
 public:
  BrowserTransport(const ClientSettings& settings, TransportSink sink) : sink_(std::move(sink)), token_(nextToken++) {
    Live()[token_] = this;
    const bool secure = EM_ASM_INT({ return location.protocol == 'https:' ? 1 : 0; }) != 0;
    const std::string host = settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host;
    const std::string url = std::string(secure ? "wss://" : "ws://") + host + ":" + std::to_string(settings.port) + "/";
    EmscriptenWebSocketCreateAttributes attrs;
    emscripten_websocket_init_create_attributes(&attrs);
    attrs.url = url.c_str();
    attrs.protocols = nullptr;
    attrs.createOnMainThread = EM_TRUE;
    ws_ = emscripten_websocket_new(&attrs);
    if (ws_ <= 0) {
      ws_ = 0;
      FinishSoon(DisconnectCause::ExceptionOnConnect, "the browser refused the server address");
      return;
    }
    emscripten_websocket_set_onopen_callback(ws_, User(), [](int, const EmscriptenWebSocketOpenEvent*, void* user) -> EM_BOOL {
      if (auto* t = Find(user)) t->Opened();
      return EM_TRUE;
    });
    emscripten_websocket_set_onmessage_callback(ws_, User(), [](int, const EmscriptenWebSocketMessageEvent* e, void* user) -> EM_BOOL {
      if (auto* t = Find(user); t && !t->finished_ && e->isText) {
        // The text arrives with its terminating zero counted.
        std::string text(reinterpret_cast<const char*>(e->data), e->numBytes ? e->numBytes - 1 : 0);
        t->sink_({TransportEvent::Kind::Frame, std::move(text), DisconnectCause::None});
      }
      return EM_TRUE;
    });
    emscripten_websocket_set_onerror_callback(ws_, User(), [](int, const EmscriptenWebSocketErrorEvent*, void*) -> EM_BOOL {
      return EM_TRUE;  // the close event follows and says how it ended
    });
    emscripten_websocket_set_onclose_callback(ws_, User(), [](int, const EmscriptenWebSocketCloseEvent* e, void* user) -> EM_BOOL {
      if (auto* t = Find(user)) t->Closed(*e);
      return EM_TRUE;
    });
  }

  ~BrowserTransport() override {
    Live().erase(token_);
    if (ws_) {
      if (!finished_) emscripten_websocket_close(ws_, 1000, "closed by the client");
      emscripten_websocket_delete(ws_);
    }
  }

  void Send(std::string frame) override {
    if (!open_ || finished_ || closeRequested_) return;
    if (emscripten_websocket_send_utf8_text(ws_, frame.c_str()) != EMSCRIPTEN_RESULT_SUCCESS)
      FinishSoon(DisconnectCause::ConnectionLost, "the browser could not send on the socket");
  }

  void Close() override {
    if (finished_ || closeRequested_) return;
    closeRequested_ = true;
    if (!ws_) return FinishSoon(DisconnectCause::ClientDisconnect, "closed by the client");
    emscripten_websocket_close(ws_, 1000, "closed by the client");
  }

  // A page cannot reset a connection; it closes it and reports the loss at once, and whatever
  // the socket says afterwards is ignored.
  void Drop() override {
    if (finished_) return;
    if (ws_) emscripten_websocket_close(ws_, 4000, "dropped");
    FinishSoon(DisconnectCause::ConnectionLost, "the connection was cut");
  }

  bool RealTime() const override { return true; }

 private:
  void* User() const { return reinterpret_cast<void*>(static_cast<intptr_t>(token_)); }

  void Opened() {
    if (finished_) return;
    open_ = true;
    sink_({TransportEvent::Kind::Open, {}, DisconnectCause::None});
  }

  void Closed(const EmscriptenWebSocketCloseEvent& e) {
    if (closeRequested_) return Finish(DisconnectCause::ClientDisconnect, "closed by the client");
    if (!open_) return Finish(DisconnectCause::ExceptionOnConnect, "cannot reach the server");
    // 1006: the browser saw the connection fail without a closing handshake.
    if (e.code == 1006 || !e.wasClean) return Finish(DisconnectCause::ConnectionLost, "the connection was lost");
    Finish(DisconnectCause::ServerClosed, e.reason);
  }

  void Finish(DisconnectCause cause, std::string reason) {
    if (finished_) return;
    finished_ = true;
    sink_({TransportEvent::Kind::Closed, std::move(reason), cause});
  }

  // From the next turn of the page's loop, as the native transport reports from its thread:
  // never inside the caller's own Send, Close or Drop.
  void FinishSoon(DisconnectCause cause, std::string reason) {
    if (finished_) return;
    finished_ = true;
    pendingCause_ = cause;
    pendingReason_ = std::move(reason);
    emscripten_async_call([](void* user) {
      if (auto* t = Find(user)) t->sink_({TransportEvent::Kind::Closed, std::move(t->pendingReason_), t->pendingCause_});
    }, User(), 0);
  }

  TransportSink sink_;
  DisconnectCause pendingCause_ = DisconnectCause::None;
  std::string pendingReason_;
  int token_;
  EMSCRIPTEN_WEBSOCKET_T ws_ = 0;
  bool open_ = false, closeRequested_ = false, finished_ = false;
};

}  // namespace

std::unique_ptr<Transport> MakeWebSocketTransport(const ClientSettings& settings, TransportSink sink) {
  return std::make_unique<BrowserTransport>(settings, std::move(sink));
}

}  // namespace qv::net
