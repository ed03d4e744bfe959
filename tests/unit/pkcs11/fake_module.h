#pragma once

// Control surface of the fake Cryptoki module (fake_module.cpp), a shared
// library the tests load through Pkcs11Library's dlopen path. It answers the
// fault paths a real module (SoftHSM2) cannot be made to produce. The test
// reaches the module's state through `fake_state`, looked up with dlsym on
// the same file, so both sides see one instance.

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake {

using Ulong = std::uint64_t;
using Bytes = std::vector<std::uint8_t>;

struct Object {
    Ulong handle = 0;
    Ulong objectClass = 0;  // CKO_*
    Bytes id;
    std::string label;
    Bytes value;  // CKA_VALUE; empty: the object has none
};

struct Slot {
    Ulong id = 0;
    std::string label;  // raw bytes, padded with labelPad to 32
    std::uint8_t labelPad = ' ';
    Ulong tokenInfoRv = 0;
    Ulong flags = 0;  // CK_TOKEN_INFO.flags
    Ulong maxPinLen = ~Ulong{0};  // CK_UNAVAILABLE_INFORMATION unless set
    Ulong minPinLen = ~Ulong{0};
};

struct Session {
    Ulong slot = 0;
    bool loggedIn = false;
    bool searching = false;
    std::vector<Ulong> found;
    std::size_t cursor = 0;
    bool signing = false;
};

struct State {
    // Behaviour.
    Ulong initializeRv = 0;  // 0: normal (0x191 when already initialised)
    std::vector<Slot> slots;
    Ulong openSessionRv = 0;
    std::deque<Ulong> loginRvs;  // answered in turn; when empty the PIN decides
    std::string userPin = "1234";
    Ulong logoutRv = 0;
    Ulong certTemplateRv = 0;  // C_FindObjectsInit with {CKA_CLASS = certificate}
    Ulong keyIdTemplateRv = 0;  // C_FindObjectsInit with a CKA_ID attribute
    Ulong findObjectsInitRv = 0;  // every C_FindObjectsInit
    Ulong findObjectsRv = 0;
    std::vector<Object> objects;
    Ulong signInitRv = 0;
    Ulong signRv = 0;
    Bytes signature = {0xAA, 0xBB, 0xCC};

    // Observations.
    bool initialized = false;
    int initializeCalls = 0;
    int finalizeCalls = 0;
    int loginCalls = 0;
    int listLoginCalls = 0;  // of them, through C_GetFunctionList's table
    int openSessionCalls = 0;
    int closeSessionCalls = 0;
    int findObjectsFinalCalls = 0;
    std::string lastPin;
    Ulong lastMechanism = ~Ulong{0};
    Bytes lastSignInput;
    Ulong nextSession = 100;
    std::map<Ulong, Session> sessions;
};

}  // namespace fake

extern "C" {
// Symbol the tests look up; returns the module's single state.
fake::State* fake_state();
}
