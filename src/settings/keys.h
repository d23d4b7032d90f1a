#pragma once
// Every settings-store key of the game, with the default its readers pass and the few
// values with a fixed meaning. Screens name keys only through these constants.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::keys {

// Interface language: 0 English, 1 Bangla. Presence alone also marks the first-run
// language screen as passed.
inline constexpr std::string_view langsys = "langsys";
inline constexpr int langsysDefault = 0;
inline constexpr int langsysEnglish = 0;
inline constexpr int langsysBangla = 1;

// 1 = sounds play; a sound plays only when the value is exactly 1.
inline constexpr std::string_view sound_on = "sound_on";
inline constexpr int sound_onDefault = 1;

// The coin wallet, read and written only through Wallet (settings/wallet.h): an absent
// wallet holds the start grant.
inline constexpr std::string_view qor_coins = "qor_coins";
inline constexpr int qor_coinsStartGrant = 500;

// Rating points; the profile controller writes the start value when absent.
inline constexpr std::string_view qor_score = "qor_score";
inline constexpr int qor_scoreDefault = 0;
inline constexpr int qor_scoreStart = 1000;

// Goal modes as stored in selected_mode2 (and online in the room's GameMode).
inline constexpr int goalTime = 1;
inline constexpr int goalScore = 2;
inline constexpr int goalLevels = 3;

// Finished online matches per goal mode: index goal mode - 1.
inline constexpr std::string_view qor_online1 = "qor_online1";
inline constexpr std::string_view qor_online2 = "qor_online2";
inline constexpr std::string_view qor_online3 = "qor_online3";
inline constexpr std::array<std::string_view, 3> qor_online = {qor_online1, qor_online2, qor_online3};
inline constexpr int qor_onlineDefault = 0;

// Medals, one per goal mode in the same order as qor_online.
inline constexpr std::string_view timeOpen = "timeOpen";
inline constexpr std::string_view scoreOpen = "scoreOpen";
inline constexpr std::string_view levelOpen = "levelOpen";
inline constexpr std::array<std::string_view, 3> medals = {timeOpen, scoreOpen, levelOpen};
inline constexpr int medalNotEarned = 0;  // also the reading of an absent key
inline constexpr int medalEarned = 1;     // earned, not yet announced
inline constexpr int medalAnnounced = 2;

// Tick stamps (see FormatTickStamp); "0" means never.
inline constexpr std::string_view LastOpenedBox = "LastOpenedBox";
inline constexpr std::string_view LastODailyBonuss = "LastODailyBonuss";
inline constexpr std::string_view tickStampNever = "0";

// Profile. The nickname is stored trimmed of surrounding spaces.
inline constexpr std::string_view QorNickName = "QorNickName";
inline constexpr std::string_view QorNickNameDefault = "";
inline constexpr std::string_view QorImageId = "QorImageId";
inline constexpr int QorImageIdDefault = 0;
inline constexpr std::string_view hidegpgsImage = "hidegpgsImage";
inline constexpr int hidegpgsImageDefault = 1;

// Seasonal greeting: any non-zero value means it has been shown.
inline constexpr std::string_view hny2020 = "hny2020";
inline constexpr int hny2020Default = 0;
inline constexpr int hny2020Shown = 1000;

// Which flow the goal-selection screen serves.
inline constexpr std::string_view mode = "mode";
inline constexpr int modeDefault = 0;
inline constexpr int modeOnline = 0;
inline constexpr int modeOffline = 2;

// Goal of the next match. Each reader passes its own default.
inline constexpr std::string_view selected_mode2 = "selected_mode2";
inline constexpr std::string_view selected_value = "selected_value";
inline constexpr int selected_mode2DefaultSinglePlay = 0;
inline constexpr int selected_valueDefaultSinglePlay = 0;
inline constexpr int selected_mode2DefaultPassAndPlay = 3;
inline constexpr int selected_valueDefaultPassAndPlay = 3;
inline constexpr int selected_mode2DefaultLobby = 3;
inline constexpr int selected_valueDefaultLobby = 2;

// Seat (0-3) and final score of the player at turn positions 1-4: index turn position - 1.
inline constexpr std::array<std::string_view, 4> serial = {"serial1", "serial2", "serial3", "serial4"};
inline constexpr std::array<std::string_view, 4> score = {"score1", "score2", "score3", "score4"};
inline constexpr int serialDefaultSinglePlay = 0;  // all four: every position maps to seat 0
inline constexpr std::array<int, 4> serialDefaultPassAndPlay = {0, 1, 2, 3};
inline constexpr int serialDefaultResult = 0;
inline constexpr int scoreDefault = 0;

// Which offline match filled the result keys.
inline constexpr std::string_view comes_from = "comes_from";
inline constexpr std::string_view comes_fromSinglePlay = "offlineSinglePlay";
inline constexpr std::string_view comes_fromPassAndPlay = "offline";
inline constexpr std::string_view comes_fromDefault = comes_fromPassAndPlay;

// Tutorials: 0 = still to be shown, 1 = done.
inline constexpr std::string_view singleDemo1 = "singleDemo1";
inline constexpr std::string_view fourDemo1 = "fourDemo1";
inline constexpr int demoPending = 0;
inline constexpr int demoDone = 1;

// Every key above, for checks over the whole set.
inline constexpr std::array<std::string_view, 30> all = {
    langsys,        sound_on,      qor_coins,   qor_score,   qor_online1,   qor_online2,
    qor_online3,    timeOpen,      scoreOpen,   levelOpen,   LastOpenedBox, LastODailyBonuss,
    QorNickName,    QorImageId,    hidegpgsImage, hny2020,   mode,          selected_mode2,
    selected_value, serial[0],     serial[1],   serial[2],   serial[3],     score[0],
    score[1],       score[2],      score[3],    comes_from,  singleDemo1,   fourDemo1};

// Tick stamps: 100-ns ticks of local wall-clock time since the start of year 1, stored as
// decimal text of an unsigned 64-bit number.
std::string FormatTickStamp(uint64_t ticks);
// Empty when TEXT is not a plain unsigned 64-bit decimal (empty, signs, letters, overflow).
// Surrounding spaces and tabs are allowed.
std::optional<uint64_t> ParseTickStamp(std::string_view text);

}  // namespace qv::keys
