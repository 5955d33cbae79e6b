// SPDX-License-Identifier: MIT
// The key-name table, held against the kernel's own input event codes, and
// the lookup of a key name.
#include "config/keydefs.h"
#include "config/read_conf_file.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

// The accepted names in table order, typed here independently of the table;
// through the preprocessor each one also yields the kernel's code of that name.
// clang-format off
#define TABLE_NAMES(X) \
    X(KEY_RESERVED) X(KEY_ESC) X(KEY_1) X(KEY_2) X(KEY_3) X(KEY_4) X(KEY_5) X(KEY_6) X(KEY_7) \
    X(KEY_8) X(KEY_9) X(KEY_0) X(KEY_MINUS) X(KEY_EQUAL) X(KEY_BACKSPACE) X(KEY_TAB) X(KEY_Q) \
    X(KEY_W) X(KEY_E) X(KEY_R) X(KEY_T) X(KEY_Y) X(KEY_U) X(KEY_I) X(KEY_O) X(KEY_P) \
    X(KEY_LEFTBRACE) X(KEY_RIGHTBRACE) X(KEY_ENTER) X(KEY_LEFTCTRL) X(KEY_A) X(KEY_S) X(KEY_D) \
    X(KEY_F) X(KEY_G) X(KEY_H) X(KEY_J) X(KEY_K) X(KEY_L) X(KEY_SEMICOLON) X(KEY_APOSTROPHE) \
    X(KEY_GRAVE) X(KEY_LEFTSHIFT) X(KEY_BACKSLASH) X(KEY_Z) X(KEY_X) X(KEY_C) X(KEY_V) X(KEY_B) \
    X(KEY_N) X(KEY_M) X(KEY_COMMA) X(KEY_DOT) X(KEY_SLASH) X(KEY_RIGHTSHIFT) X(KEY_KPASTERISK) \
    X(KEY_LEFTALT) X(KEY_SPACE) X(KEY_CAPSLOCK) X(KEY_F1) X(KEY_F2) X(KEY_F3) X(KEY_F4) X(KEY_F5) \
    X(KEY_F6) X(KEY_F7) X(KEY_F8) X(KEY_F9) X(KEY_F10) X(KEY_NUMLOCK) X(KEY_SCROLLLOCK) X(KEY_KP7) \
    X(KEY_KP8) X(KEY_KP9) X(KEY_KPMINUS) X(KEY_KP4) X(KEY_KP5) X(KEY_KP6) X(KEY_KPPLUS) X(KEY_KP1) \
    X(KEY_KP2) X(KEY_KP3) X(KEY_KP0) X(KEY_KPDOT) X(KEY_ZENKAKUHANKAKU) X(KEY_102ND) X(KEY_F11) \
    X(KEY_F12) X(KEY_RO) X(KEY_KATAKANA) X(KEY_HIRAGANA) X(KEY_HENKAN) X(KEY_KATAKANAHIRAGANA) \
    X(KEY_MUHENKAN) X(KEY_KPJPCOMMA) X(KEY_KPENTER) X(KEY_RIGHTCTRL) X(KEY_KPSLASH) X(KEY_SYSRQ) \
    X(KEY_RIGHTALT) X(KEY_LINEFEED) X(KEY_HOME) X(KEY_UP) X(KEY_PAGEUP) X(KEY_LEFT) X(KEY_RIGHT) \
    X(KEY_END) X(KEY_DOWN) X(KEY_PAGEDOWN) X(KEY_INSERT) X(KEY_DELETE) X(KEY_MACRO) X(KEY_MUTE) \
    X(KEY_VOLUMEDOWN) X(KEY_VOLUMEUP) X(KEY_POWER) X(KEY_KPEQUAL) X(KEY_KPPLUSMINUS) X(KEY_PAUSE) \
    X(KEY_SCALE) X(KEY_KPCOMMA) X(KEY_HANGEUL) X(KEY_HANGUEL) X(KEY_HANJA) X(KEY_YEN) \
    X(KEY_LEFTMETA) X(KEY_RIGHTMETA) X(KEY_COMPOSE) X(KEY_STOP) X(KEY_AGAIN) X(KEY_PROPS) \
    X(KEY_UNDO) X(KEY_FRONT) X(KEY_COPY) X(KEY_OPEN) X(KEY_PASTE) X(KEY_FIND) X(KEY_CUT) \
    X(KEY_HELP) X(KEY_MENU) X(KEY_CALC) X(KEY_SETUP) X(KEY_SLEEP) X(KEY_WAKEUP) X(KEY_FILE) \
    X(KEY_SENDFILE) X(KEY_DELETEFILE) X(KEY_XFER) X(KEY_PROG1) X(KEY_PROG2) X(KEY_WWW) \
    X(KEY_MSDOS) X(KEY_COFFEE) X(KEY_SCREENLOCK) X(KEY_DIRECTION) X(KEY_CYCLEWINDOWS) X(KEY_MAIL) \
    X(KEY_BOOKMARKS) X(KEY_COMPUTER) X(KEY_BACK) X(KEY_FORWARD) X(KEY_CLOSECD) X(KEY_EJECTCD) \
    X(KEY_EJECTCLOSECD) X(KEY_NEXTSONG) X(KEY_PLAYPAUSE) X(KEY_PREVIOUSSONG) X(KEY_STOPCD) \
    X(KEY_RECORD) X(KEY_REWIND) X(KEY_PHONE) X(KEY_ISO) X(KEY_CONFIG) X(KEY_HOMEPAGE) \
    X(KEY_REFRESH) X(KEY_EXIT) X(KEY_MOVE) X(KEY_EDIT) X(KEY_SCROLLUP) X(KEY_SCROLLDOWN) \
    X(KEY_KPLEFTPAREN) X(KEY_KPRIGHTPAREN) X(KEY_NEW) X(KEY_REDO) X(KEY_F13) X(KEY_F14) X(KEY_F15) \
    X(KEY_F16) X(KEY_F17) X(KEY_F18) X(KEY_F19) X(KEY_F20) X(KEY_F21) X(KEY_F22) X(KEY_F23) \
    X(KEY_F24) X(KEY_PLAYCD) X(KEY_PAUSECD) X(KEY_PROG3) X(KEY_PROG4) X(KEY_DASHBOARD) \
    X(KEY_SUSPEND) X(KEY_CLOSE) X(KEY_PLAY) X(KEY_FASTFORWARD) X(KEY_BASSBOOST) X(KEY_PRINT) \
    X(KEY_HP) X(KEY_CAMERA) X(KEY_SOUND) X(KEY_QUESTION) X(KEY_EMAIL) X(KEY_CHAT) X(KEY_SEARCH) \
    X(KEY_CONNECT) X(KEY_FINANCE) X(KEY_SPORT) X(KEY_SHOP) X(KEY_ALTERASE) X(KEY_CANCEL) \
    X(KEY_BRIGHTNESSDOWN) X(KEY_BRIGHTNESSUP) X(KEY_MEDIA) X(KEY_SWITCHVIDEOMODE) \
    X(KEY_KBDILLUMTOGGLE) X(KEY_KBDILLUMDOWN) X(KEY_KBDILLUMUP) X(KEY_SEND) X(KEY_REPLY) \
    X(KEY_FORWARDMAIL) X(KEY_SAVE) X(KEY_DOCUMENTS) X(KEY_BATTERY) X(KEY_BLUETOOTH) X(KEY_WLAN) \
    X(KEY_UWB) X(KEY_UNKNOWN) X(KEY_VIDEO_NEXT) X(KEY_VIDEO_PREV) X(KEY_BRIGHTNESS_CYCLE) \
    X(KEY_BRIGHTNESS_ZERO) X(KEY_DISPLAY_OFF) X(KEY_WIMAX) X(KEY_RFKILL) X(KEY_MICMUTE) \
    X(BTN_MISC) X(BTN_0) X(BTN_1) X(BTN_2) X(BTN_3) X(BTN_4) X(BTN_5) X(BTN_6) X(BTN_7) X(BTN_8) \
    X(BTN_9) X(BTN_MOUSE) X(BTN_LEFT) X(BTN_RIGHT) X(BTN_MIDDLE) X(BTN_SIDE) X(BTN_EXTRA) \
    X(BTN_FORWARD) X(BTN_BACK) X(BTN_TASK) X(BTN_JOYSTICK) X(BTN_TRIGGER) X(BTN_THUMB) \
    X(BTN_THUMB2) X(BTN_TOP) X(BTN_TOP2) X(BTN_PINKIE) X(BTN_BASE) X(BTN_BASE2) X(BTN_BASE3) \
    X(BTN_BASE4) X(BTN_BASE5) X(BTN_BASE6) X(BTN_DEAD) X(BTN_GAMEPAD) X(BTN_A) X(BTN_B) X(BTN_C) \
    X(BTN_X) X(BTN_Y) X(BTN_Z) X(BTN_TL) X(BTN_TR) X(BTN_TL2) X(BTN_TR2) X(BTN_SELECT) \
    X(BTN_START) X(BTN_MODE) X(BTN_THUMBL) X(BTN_THUMBR)
// clang-format on

struct KernelName {
    const char *name;
    int code;
};

#define KERNEL_NAME(name) {#name, name},
constexpr KernelName kernel_names[] = {TABLE_NAMES(KERNEL_NAME)};
#undef KERNEL_NAME

constexpr std::size_t NAME_COUNT = std::size(kernel_names);

TEST(KeyNames, EveryRecordIsTheKernelsNameAndCodeInTableOrder)
{
    static_assert(NAME_COUNT == 295);
    static_assert(KEY_NAMES_COUNT == NAME_COUNT + 1);
    for (std::size_t i = 0; i < NAME_COUNT; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_STREQ(key_names[i].name, kernel_names[i].name);
        EXPECT_EQ(key_names[i].code, kernel_names[i].code);
    }
}

TEST(KeyNames, EndRecordIsLastAndTheOnlyNegativeCode)
{
    const key_def &end = key_names[KEY_NAMES_COUNT - 1];
    EXPECT_STREQ(end.name, "LAST");
    EXPECT_EQ(end.code, -1);
    for (std::size_t i = 0; i + 1 < KEY_NAMES_COUNT; ++i)
        EXPECT_GE(key_names[i].code, 0) << key_names[i].name;
}

TEST(KeyNames, NameFieldsAreShortAndNulFilled)
{
    for (const key_def &key : key_names) {
        const std::size_t length = strnlen(key.name, sizeof key.name);
        EXPECT_LE(length, 20u) << key.name;
        for (std::size_t i = length; i < sizeof key.name; ++i)
            EXPECT_EQ(key.name[i], '\0') << key.name << " byte " << i;
        for (std::size_t i = 0; i < length; ++i) {
            const char c = key.name[i];
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') << key.name;
        }
    }
}

TEST(KeyNames, CodesRiseAndAliasesFollowTheirName)
{
    std::set<int> codes;
    std::vector<std::string> aliases;
    for (std::size_t i = 0; i < NAME_COUNT; ++i) {
        codes.insert(key_names[i].code);
        if (i > 0) {
            EXPECT_GE(key_names[i].code, key_names[i - 1].code) << key_names[i].name;
            if (key_names[i].code == key_names[i - 1].code)
                aliases.push_back(key_names[i].name);
        }
    }
    EXPECT_EQ(codes.size(), 289u);
    const std::vector<std::string> expected_aliases = {"KEY_HANGUEL", "KEY_SCREENLOCK", "BTN_0",
                                                       "BTN_LEFT",    "BTN_TRIGGER",    "BTN_A"};
    EXPECT_EQ(aliases, expected_aliases);

    std::vector<int> missing;
    for (int code = 0; code <= 318; ++code) {
        if (!codes.contains(code))
            missing.push_back(code);
    }
    std::vector<int> expected_missing = {84};
    for (auto [from, to] : {std::pair{195, 199}, {249, 255}, {266, 271}, {280, 287}, {300, 302}})
        for (int code = from; code <= to; ++code)
            expected_missing.push_back(code);
    EXPECT_EQ(missing, expected_missing);
    EXPECT_EQ(*codes.rbegin(), 318);
}

TEST(FindKey, EveryNameGivesItsCode)
{
    for (std::size_t i = 0; i < NAME_COUNT; ++i)
        EXPECT_EQ(find_key(kernel_names[i].name), kernel_names[i].code) << kernel_names[i].name;
}

TEST(FindKey, KnownNamesAndAliases)
{
    const KernelName cases[] = {
        {"KEY_ESC", 1},        {"KEY_KPDOT", 83},       {"KEY_ZENKAKUHANKAKU", 85},
        {"KEY_UP", 103},       {"KEY_POWER", 116},      {"KEY_F24", 194},
        {"KEY_PLAYCD", 200},   {"KEY_MICMUTE", 248},    {"BTN_DEAD", 303},
        {"BTN_THUMBR", 318},   {"KEY_HANGEUL", 122},    {"KEY_HANGUEL", 122},
        {"KEY_COFFEE", 152},   {"KEY_SCREENLOCK", 152}, {"BTN_MISC", 256},
        {"BTN_0", 256},        {"BTN_MOUSE", 272},      {"BTN_LEFT", 272},
        {"BTN_JOYSTICK", 288}, {"BTN_TRIGGER", 288},    {"BTN_GAMEPAD", 304},
        {"BTN_A", 304},        {"KEY_DIRECTION", 153},  {"KEY_BRIGHTNESS_ZERO", 244},
        {"KEY_WIMAX", 246},
    };
    for (const auto &c : cases)
        EXPECT_EQ(find_key(c.name), c.code) << c.name;
}

TEST(FindKey, NamesTheTableDoesNotHoldGiveZero)
{
    const std::string too_long(200, 'K');
    const char *cases[] = {
        "KEY_RESERVED", // code 0 means no key
        "LAST",         // the end record is never a match
        "",
        "key_esc",
        "Key_Esc",
        " KEY_ESC",
        "KEY_ESC ",
        "\tKEY_ESC",
        "KEY_ESC\r",
        "KEY_ES",
        "KEY_ESCAPE",
        "KEY_ESC_KEY_ESC_KEY_ESC_KEY_ESC_X", // longer than the 32-byte field
        too_long.c_str(),
        "KEY_ROTATE_DISPLAY",  // later kernel name of code 153
        "KEY_BRIGHTNESS_AUTO", // later kernel name of code 244
        "KEY_WWAN",            // later kernel name of code 246
        "KEY_ALS_TOGGLE",      // a kernel code the table lacks
        "BTN_WHEEL",
        "KEY_MAX",
    };
    for (const char *name : cases)
        EXPECT_EQ(find_key(name), 0) << '"' << name << '"';
}

TEST(FindKey, LaterKernelNamesReallyShareListedCodes)
{
    // Guards the test above: these names would be found if the table took
    // its names from the kernel header.
    EXPECT_EQ(KEY_ROTATE_DISPLAY, KEY_DIRECTION);
    EXPECT_EQ(KEY_BRIGHTNESS_AUTO, KEY_BRIGHTNESS_ZERO);
    EXPECT_EQ(KEY_WWAN, KEY_WIMAX);
}

} // namespace
