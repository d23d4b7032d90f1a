// The message parser the server runs on every frame a stranger sends.
#include <gtest/gtest.h>

#include "services/net/protocol.h"

namespace qv::net::proto {
namespace {

TEST(ProtocolParse, RefusesBadFramesWithTheRightCode) {
  // A missing field, broken JSON or a field of the wrong type is malformed: "open":1 is a number
  // where a boolean belongs. A field of the right type with an unacceptable value is a bad value:
  // "max":33. Call arguments of an unsupported kind, such as null or a list, also count as bad
  // values. The built strings go one past their limit, and -2147483649 is one below the 32-bit
  // minimum.
  const std::pair<std::string, int> cases[] = {
      {"", kMalformed},
      {"null", kMalformed},
      {"{\"op\":\"ping\"", kMalformed},
      {std::string(kMaxFrameBytes + 1, ' '), kTooLarge},
      {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), kMalformed},
      {R"({"op":"hello","app":"qorvane"})", kMalformed},
      {R"({"op":"hello","app":"has space","ver":"1"})", kBadValue},
      {R"({"op":"join","room":""})", kBadValue},
      {R"({"op":"join","room":")" + std::string(kMaxRoomNameBytes + 1, 'r') + "\"}", kBadValue},
      {R"({"op":"create","room":"r","opts":{"max":33}})", kBadValue},
      {R"({"op":"create","room":"r","opts":{"pttl":-1}})", kBadValue},
      {R"({"op":"create","room":"r","opts":{"open":1}})", kMalformed},
      {R"({"op":"rejoin","room":"r","token":"../../etc"})", kBadValue},
      {R"({"op":"rpc","view":"V","name":"X","args":[null]})", kBadValue},
      {R"({"op":"rpc","view":"V","name":"X","args":[true,1,"s",[]]})", kBadValue},
      {R"({"op":"rpc","view":"V","name":"X","args":[-2147483649]})", kBadValue},
      {R"({"op":"rpc","view":"V","name":"X","args":[")" + std::string(kMaxStringValueBytes + 1, 's') + "\"]}", kBadValue},
      {R"({"op":"num","actor":0,"value":1})", kBadValue},
      {R"({"op":"score","actor":1,"value":1,"add":"yes"})", kMalformed},
      {R"({"op":"scene","name":"../Menu"})", kBadValue},
  };
  for (auto& [frame, code] : cases) {
    auto r = ParseClientMessage(frame);
    // Only the first 80 characters are printed, because one of the frames is longer than
    // kMaxFrameBytes.
    EXPECT_FALSE(r.message) << frame.substr(0, 80);
    EXPECT_EQ(r.code, code) << frame.substr(0, 80) << " -> " << r.error;
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(ProtocolParse, ReadsWellFormedRequests) {
  auto r = ParseClientMessage(
      R"({"op":"joinOrCreate","room":"কোড 7","opts":{"max":4,"pttl":30000,"ettl":30000,"pub":true},"props":{"GameMode":3}})");
  ASSERT_TRUE(r.message) << r.error;
  EXPECT_EQ(r.message->op, Op::JoinOrCreate);
  EXPECT_EQ(r.message->room, "কোড 7");
  EXPECT_EQ(r.message->options.maxPlayers, 4);
  EXPECT_EQ(r.message->options.playerTtlMs, 30000);
  EXPECT_TRUE(r.message->options.publishUserId);
  // The frame has no "open" key, so this checks that a room is open by default.
  EXPECT_TRUE(r.message->options.open);
  EXPECT_EQ(r.message->props.at("GameMode"), Value(3));

  r = ParseClientMessage(
      R"({"op":"rpc","to":"master","scene":"GameLobby","view":"PlayerLisitngsMenu","name":"RPC_ChangeReadyState","args":[-2147483648,true,"x"],"extra":1})");
  ASSERT_TRUE(r.message) << r.error;
  EXPECT_EQ(r.message->target, Target::Master);
  // The smallest 32-bit integer is still accepted, the neighbour of the value refused above. The
  // frame's unknown "extra" key does not make it fail.
  EXPECT_EQ(r.message->args, (ValueList{std::int32_t(-2147483648), true, std::string("x")}));

  r = ParseClientMessage(R"({"op":"score","actor":3,"value":-50,"add":true})");
  ASSERT_TRUE(r.message) << r.error;
  EXPECT_EQ(r.message->actor, 3);
  EXPECT_EQ(r.message->value, -50);
  // The flag carries "add":true, which makes the value a change to the score and not a new score.
  EXPECT_TRUE(r.message->flag);

  r = ParseClientMessage(R"({"op":"ev","code":1,"data":[0,4]})");
  ASSERT_TRUE(r.message) << r.error;
  EXPECT_EQ(r.message->target, Target::Others);  // the default group
}

TEST(ProtocolParse, DepthCountIgnoresBracketsInsideStrings) {
  // The escaped quote must not end the string. If it did, the four brackets after it would count
  // on top of the object's own level, giving 5 against a limit of 2.
  EXPECT_TRUE(DepthWithin(R"({"a":"[[[[[[[[[[\"[[[["})", 2));
  // Three opening brackets exceed the limit even though none is closed, so the count does not
  // depend on the text being complete JSON.
  EXPECT_FALSE(DepthWithin("[[[", 2));
}

}  // namespace
}  // namespace qv::net::proto
