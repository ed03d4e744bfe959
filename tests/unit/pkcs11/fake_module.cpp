// A minimal Cryptoki module for fault-path tests. Its C structures are
// declared here from the PKCS #11 v2.40 prototypes in plain C++ (natural
// alignment, LP64), independently of the library under test.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_module.h"

namespace {

using fake::Ulong;

// Return values carry the matching CKR_* numbers of PKCS #11, so the library under test receives
// the codes a real module would send.
constexpr Ulong kOk = 0, kSlotIdInvalid = 0x3, kArgumentsBad = 0x7, kAttributeSensitive = 0x11,
                kAttributeTypeInvalid = 0x12, kKeyHandleInvalid = 0x60, kObjectHandleInvalid = 0x82,
                kOperationActive = 0x90, kOperationNotInitialized = 0x91, kSessionHandleInvalid = 0xB3,
                kSessionParallelNotSupported = 0xB4, kPinIncorrect = 0xA0, kUserAlreadyLoggedIn = 0x100,
                kUserNotLoggedIn = 0x101, kBufferTooSmall = 0x150, kNotInitialized = 0x190,
                kAlreadyInitialized = 0x191;
// Written into an attribute's length field when the module cannot give its value; all bits are
// set.
constexpr Ulong kUnavailable = ~Ulong{0};
constexpr Ulong kCkaClass = 0x0, kCkaLabel = 0x3, kCkaValue = 0x11, kCkaSubject = 0x101, kCkaId = 0x102;
constexpr Ulong kCkoPrivateKey = 3;
// Session flag that C_OpenSession requires; a call without it is refused with
// kSessionParallelNotSupported.
constexpr Ulong kSerialSession = 0x4;

// One template entry: the attribute type, a pointer to the caller's buffer and that buffer's
// length in bytes.
struct Attribute {
    Ulong type;
    void* value;
    Ulong length;
};
struct Mechanism {
    Ulong mechanism;
    void* parameter;
    Ulong parameterLength;
};
struct Version {
    std::uint8_t major, minor;
};
// C_GetTokenInfo writes only the four text fields, flags and counters 4 and 5. Every other byte
// keeps a fill pattern the library must ignore.
struct TokenInfo {
    char label[32];
    char manufacturerID[32];
    char model[16];
    char serialNumber[16];
    Ulong flags;
    Ulong counters[10];
    Version hardwareVersion, firmwareVersion;
    char utcTime[16];
};
// The size checks tie the layout to LP64 with natural alignment. A change of field order or type
// stops the build here instead of misreading memory when the test runs.
static_assert(sizeof(Attribute) == 24 && sizeof(Mechanism) == 24 && sizeof(TokenInfo) == 208);

// A single State per loaded copy of the module, created on first use. fake_state hands this same
// object to the test, so the settings the test writes and the counters the module keeps are
// shared.
fake::State& state() {
    static fake::State s;
    return s;
}

// Returns a pointer into the sessions map, or null for an unknown handle. The pointer stays valid
// until C_CloseSession or C_Finalize erases that session.
fake::Session* session(Ulong h) {
    auto it = state().sessions.find(h);
    return it == state().sessions.end() ? nullptr : &it->second;
}

// Linear search by handle; if two objects share a handle, the first one in the vector wins.
const fake::Object* object(Ulong h) {
    for (const auto& o : state().objects)
        if (o.handle == h) return &o;
    return nullptr;
}

// Fills the whole field with pad, then copies the text, cut at size, with no terminating zero. For
// example, "0042" in a 16-byte field gives four digits and twelve blanks.
void padded(char* field, std::size_t size, const std::string& text, std::uint8_t pad) {
    std::memset(field, pad, size);
    std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// The class value's raw host-order bytes, 8 under LP64, so it compares directly with the bytes of
// a CKA_CLASS template value.
fake::Bytes classBytes(Ulong c) {
    fake::Bytes b(sizeof c);
    std::memcpy(b.data(), &c, sizeof c);
    return b;
}

// Only CKA_CLASS and CKA_ID entries filter; other attribute types in the template are ignored. An
// empty template therefore matches every object.
bool matches(const fake::Object& o, const Attribute* templ, Ulong count) {
    for (Ulong i = 0; i < count; ++i) {
        const auto* v = static_cast<const std::uint8_t*>(templ[i].value);
        const fake::Bytes wanted(v, v + templ[i].length);
        if (templ[i].type == kCkaClass && wanted != classBytes(o.objectClass)) return false;
        if (templ[i].type == kCkaId && wanted != o.id) return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Marked visible outside the EXPORT macro, so the fixture's dlsym finds it even in a
// FAKE_FUNCTION_LIST_ONLY build.
__attribute__((visibility("default"))) fake::State* fake_state() { return &state(); }

// FAKE_FUNCTION_LIST_ONLY: the module shows nothing but C_GetFunctionList,
// as a conforming module may (PKCS #11 v2.40 5.4).
#ifdef FAKE_FUNCTION_LIST_ONLY
#define EXPORT
#else
#define EXPORT __attribute__((visibility("default")))
#endif

// The call is counted before any check, so a test also sees refused calls.
EXPORT Ulong C_Initialize(void* args) {
    auto& s = state();
    ++s.initializeCalls;
#ifdef FAKE_NOISY
    // A vendor module that talks on standard output, as many do.
    std::printf("vendor module: hello from C_Initialize\n");
    std::fflush(stdout);
    // A default slot is added only when the test has configured none.
    if (s.slots.empty()) s.slots = {{1, "Noisy Card"}};
#endif
#ifdef FAKE_FROM_ENVIRONMENT
    // A module loaded by another process: one card whose PIN flags come from
    // FAKE_PKCS11_FLAGS (hex), with a PIN of 4 to 8 characters.
    if (s.slots.empty()) {
        const char* flags = std::getenv("FAKE_PKCS11_FLAGS");
        // Slot fields in order: id, label, pad, tokenInfoRv, flags, maxPinLen, minPinLen. If the
        // variable is unset, the flags are 0.
        s.slots = {{1, "Fake Card", ' ', 0, flags != nullptr ? std::strtoull(flags, nullptr, 16) : 0, 8, 4}};
    }
#endif
    // The checks run in this order: argument pointer, then the forced result, then double
    // initialisation. A non-null args pointer therefore returns kArgumentsBad even when
    // initializeRv is set.
    if (args != nullptr) return kArgumentsBad;
    if (s.initializeRv != kOk) return s.initializeRv;
    if (s.initialized) return kAlreadyInitialized;
    s.initialized = true;
    return kOk;
}

EXPORT Ulong C_Finalize(void*) {
    auto& s = state();
    ++s.finalizeCalls;
    if (!s.initialized) return kNotInitialized;
    s.initialized = false;
    // Finalising drops every session along with its login and search state, so earlier handles
    // become invalid; slots and objects stay.
    s.sessions.clear();
    return kOk;
}

// Uses the two-call size protocol, and the first argument is ignored. A null list only reports the
// count. A short buffer gets the needed count back with kBufferTooSmall; for example, *count 1
// with two slots becomes 2.
EXPORT Ulong C_GetSlotList(std::uint8_t, Ulong* list, Ulong* count) {
    auto& s = state();
    if (!s.initialized) return kNotInitialized;
    const Ulong n = s.slots.size();
    if (list == nullptr) {
        *count = n;
        return kOk;
    }
    if (*count < n) {
        *count = n;
        return kBufferTooSmall;
    }
    for (Ulong i = 0; i < n; ++i) list[i] = s.slots[i].id;
    *count = n;
    return kOk;
}

// Runs without checking initialisation. An unknown slot id gives kSlotIdInvalid, and a slot's
// tokenInfoRv is returned before anything is written to out.
EXPORT Ulong C_GetTokenInfo(Ulong slot, void* out) {
    for (const auto& sl : state().slots) {
        if (sl.id != slot) continue;
        if (sl.tokenInfoRv != kOk) return sl.tokenInfoRv;
        TokenInfo info;
        std::memset(&info, 0x5A, sizeof info);  // fields the library must not read
        padded(info.label, sizeof info.label, sl.label, sl.labelPad);
        padded(info.manufacturerID, sizeof info.manufacturerID, "Korvessa Fake", ' ');
        padded(info.model, sizeof info.model, "Fake", ' ');
        padded(info.serialNumber, sizeof info.serialNumber, "0042", ' ');
        info.flags = sl.flags;
        info.counters[4] = sl.maxPinLen;  // ulMaxPinLen
        info.counters[5] = sl.minPinLen;  // ulMinPinLen
        // All 208 bytes are copied, so out must have room for a whole token info structure.
        std::memcpy(out, &info, sizeof info);
        return kOk;
    }
    return kSlotIdInvalid;
}

EXPORT Ulong C_OpenSession(Ulong slot, Ulong flags, void*, void*, Ulong* handle) {
    auto& s = state();
    ++s.openSessionCalls;
    if (!s.initialized) return kNotInitialized;
    if (s.openSessionRv != kOk) return s.openSessionRv;
    if ((flags & kSerialSession) == 0) return kSessionParallelNotSupported;
    bool known = false;
    for (const auto& sl : s.slots) known = known || sl.id == slot;
    if (!known) return kSlotIdInvalid;
    *handle = s.nextSession++;
    fake::Session opened;
    opened.slot = slot;
    s.sessions[*handle] = opened;
    return kOk;
}

EXPORT Ulong C_CloseSession(Ulong h) {
    auto& s = state();
    ++s.closeSessionCalls;
    // No initialisation check; closing the same handle a second time returns
    // kSessionHandleInvalid.
    return s.sessions.erase(h) == 1 ? kOk : kSessionHandleInvalid;
}

EXPORT Ulong C_Login(Ulong h, Ulong, std::uint8_t* pin, Ulong length) {
    auto& s = state();
    ++s.loginCalls;
    // The PIN is recorded before any check, so lastPin shows what was sent even when a queued
    // result answers.
    s.lastPin.assign(reinterpret_cast<const char*>(pin), length);
    // Queued results are used one per call, in order, and skip every later check, including the
    // one on the session handle.
    if (!s.loginRvs.empty()) {
        const Ulong rv = s.loginRvs.front();
        s.loginRvs.pop_front();
        return rv;
    }
    auto* session_ = session(h);
    if (session_ == nullptr) return kSessionHandleInvalid;
    // With the queue empty, a wrong PIN is reported before a repeated login on the same session.
    if (s.lastPin != s.userPin) return kPinIncorrect;
    if (session_->loggedIn) return kUserAlreadyLoggedIn;
    session_->loggedIn = true;
    return kOk;
}

EXPORT Ulong C_Logout(Ulong h) {
    auto& s = state();
    // A forced logoutRv is returned before the handle is even looked up.
    if (s.logoutRv != kOk) return s.logoutRv;
    auto* session_ = session(h);
    if (session_ == nullptr) return kSessionHandleInvalid;
    if (!session_->loggedIn) return kUserNotLoggedIn;
    session_->loggedIn = false;
    return kOk;
}

EXPORT Ulong C_FindObjectsInit(Ulong h, void* templ, Ulong count) {
    auto& s = state();
    auto* session_ = session(h);
    if (session_ == nullptr) return kSessionHandleInvalid;
    // A second C_FindObjectsInit before C_FindObjectsFinal gives kOperationActive, even when a
    // forced result is also set.
    if (session_->searching) return kOperationActive;
    if (s.findObjectsInitRv != kOk) return s.findObjectsInitRv;
    const auto* attrs = static_cast<const Attribute*>(templ);
    for (Ulong i = 0; i < count; ++i) {
        // Forced results keyed on the template. Any CKA_ID entry returns keyIdTemplateRv, and an
        // 8-byte CKA_CLASS entry holding 1 returns certTemplateRv.
        if (attrs[i].type == kCkaId && s.keyIdTemplateRv != kOk) return s.keyIdTemplateRv;
        if (attrs[i].type == kCkaClass && attrs[i].length == 8 &&
            *static_cast<const Ulong*>(attrs[i].value) == 1 && s.certTemplateRv != kOk)
            return s.certTemplateRv;
    }
    // Matches are collected once here, so changes to objects after this call do not affect a
    // search already under way.
    session_->found.clear();
    for (const auto& o : s.objects)
        if (matches(o, attrs, count)) session_->found.push_back(o.handle);
    session_->cursor = 0;
    session_->searching = true;
    return kOk;
}

EXPORT Ulong C_FindObjects(Ulong h, Ulong* out, Ulong max, Ulong* count) {
    auto& s = state();
    auto* session_ = session(h);
    if (session_ == nullptr) return kSessionHandleInvalid;
    if (!session_->searching) return kOperationNotInitialized;
    if (s.findObjectsRv != kOk) return s.findObjectsRv;
    // Hands out up to max handles starting at the cursor. For example, three matches with max 2
    // give 2, then 1, then 0 on successive calls, all returning kOk.
    Ulong n = 0;
    while (n < max && session_->cursor < session_->found.size()) out[n++] = session_->found[session_->cursor++];
    *count = n;
    return kOk;
}

EXPORT Ulong C_FindObjectsFinal(Ulong h) {
    auto& s = state();
    ++s.findObjectsFinalCalls;
    auto* session_ = session(h);
    if (session_ == nullptr) return kSessionHandleInvalid;
    // Clears the search flag whether or not a search was started; found is left as it is.
    session_->searching = false;
    return kOk;
}

// For each attribute: a null value pointer gets the size, a short buffer gets kUnavailable, and
// otherwise the bytes are copied. Errors do not stop the loop, and the last error seen is
// returned. Asking for a private key's CKA_VALUE and its CKA_ID therefore returns
// kAttributeSensitive with the ID still filled in.
EXPORT Ulong C_GetAttributeValue(Ulong h, Ulong handle, void* templ, Ulong count) {
    if (session(h) == nullptr) return kSessionHandleInvalid;
    const auto* o = object(handle);
    if (o == nullptr) return kObjectHandleInvalid;
    auto* attrs = static_cast<Attribute*>(templ);
    Ulong rv = kOk;
    for (Ulong i = 0; i < count; ++i) {
        fake::Bytes v;
        switch (attrs[i].type) {
            case kCkaClass: v = classBytes(o->objectClass); break;
            case kCkaId: v = o->id; break;
            case kCkaLabel: v.assign(o->label.begin(), o->label.end()); break;
            case kCkaSubject: v = {0x30, 0x00}; break;
            case kCkaValue:
                // A private key's value is never given out: its length becomes kUnavailable and
                // the call reports kAttributeSensitive.
                if (o->objectClass == kCkoPrivateKey) {
                    attrs[i].length = kUnavailable;
                    rv = kAttributeSensitive;
                    continue;
                }
                if (o->value.empty()) {
                    attrs[i].length = kUnavailable;
                    rv = kAttributeTypeInvalid;
                    continue;
                }
                v = o->value;
                break;
            default: attrs[i].length = kUnavailable; rv = kAttributeTypeInvalid; continue;
        }
        if (attrs[i].value == nullptr) {
            attrs[i].length = v.size();
        } else if (attrs[i].length < v.size()) {
            attrs[i].length = kUnavailable;
            rv = kBufferTooSmall;
        } else {
            // Skipping the copy for an empty value keeps an empty vector's data pointer, which may
            // be null, away from memcpy.
            if (!v.empty()) std::memcpy(attrs[i].value, v.data(), v.size());
            attrs[i].length = v.size();
        }
    }
    return rv;
}

EXPORT Ulong C_SignInit(Ulong h, void* mechanism, Ulong key) {
    auto& s = state();
    auto* session_ = session(h);
    if (session_ == nullptr) return kSessionHandleInvalid;
    const auto* m = static_cast<const Mechanism*>(mechanism);
    // Any mechanism parameter is refused before lastMechanism is recorded, so a refused call
    // leaves the previous value in place.
    if (m->parameter != nullptr || m->parameterLength != 0) return kArgumentsBad;
    // Recorded before signInitRv is applied, so a test can read the mechanism even when
    // initialisation is forced to fail.
    s.lastMechanism = m->mechanism;
    if (s.signInitRv != kOk) return s.signInitRv;
    const auto* k = object(key);
    // The key must exist and be a private-key object; otherwise the call returns
    // kKeyHandleInvalid.
    if (k == nullptr || k->objectClass != kCkoPrivateKey) return kKeyHandleInvalid;
    session_->signing = true;
    return kOk;
}

#ifndef FAKE_WITHOUT_SIGN
EXPORT Ulong C_Sign(Ulong h, std::uint8_t* data, Ulong length, std::uint8_t* signature, Ulong* signatureLength) {
    auto& s = state();
    auto* session_ = session(h);
    if (session_ == nullptr) return kSessionHandleInvalid;
    if (!session_->signing) return kOperationNotInitialized;
    // A forced failure ends the signing operation, so a retry needs C_SignInit again.
    if (s.signRv != kOk) {
        session_->signing = false;
        return s.signRv;
    }
    // The size query leaves the operation active, following the two-call pattern. Only a full
    // successful call or a forced failure ends it.
    if (signature == nullptr) {
        *signatureLength = s.signature.size();
        return kOk;
    }
    // A short buffer also keeps the operation active, so the caller can retry with a larger one.
    if (*signatureLength < s.signature.size()) {
        *signatureLength = s.signature.size();
        return kBufferTooSmall;
    }
    // The input is recorded only on the call that actually returns a signature.
    s.lastSignInput.assign(data, data + length);
    std::memcpy(signature, s.signature.data(), s.signature.size());
    *signatureLength = s.signature.size();
    session_->signing = false;
    return kOk;
}
#endif

#ifdef FAKE_WITH_FUNCTION_LIST
// C_Login reached through the list is counted apart, so a test tells which
// binding the library used.
Ulong listLogin(Ulong h, Ulong user, std::uint8_t* pin, Ulong length) {
    // Counts only the calls that come through the function list, then hands over to C_Login, which
    // counts every call.
    ++state().listLoginCalls;
    return C_Login(h, user, pin, length);
}

// Given default visibility directly rather than through EXPORT, so it stays visible in a
// FAKE_FUNCTION_LIST_ONLY build.
__attribute__((visibility("default"))) Ulong C_GetFunctionList(void** list) {
    // CK_FUNCTION_LIST: CK_VERSION, then 68 entries in the order of PKCS #11
    // v2.40; entries this module lacks stay null.
    struct FunctionList {
        Version version;
        void* entries[68];
    };
    // Built once on the first call; being static, the table stays valid for as long as the module
    // is loaded.
    static FunctionList table = [] {
        FunctionList t{};
        t.version = {2, 40};
        t.entries[0] = reinterpret_cast<void*>(&C_Initialize);
        t.entries[1] = reinterpret_cast<void*>(&C_Finalize);
        t.entries[3] = reinterpret_cast<void*>(&C_GetFunctionList);
        t.entries[4] = reinterpret_cast<void*>(&C_GetSlotList);
        t.entries[6] = reinterpret_cast<void*>(&C_GetTokenInfo);
        t.entries[12] = reinterpret_cast<void*>(&C_OpenSession);
        t.entries[13] = reinterpret_cast<void*>(&C_CloseSession);
        // Entry 18 points to listLogin rather than C_Login, so calls made through the table are
        // counted separately.
        t.entries[18] = reinterpret_cast<void*>(&listLogin);
        t.entries[19] = reinterpret_cast<void*>(&C_Logout);
        t.entries[24] = reinterpret_cast<void*>(&C_GetAttributeValue);
        t.entries[26] = reinterpret_cast<void*>(&C_FindObjectsInit);
        t.entries[27] = reinterpret_cast<void*>(&C_FindObjects);
        t.entries[28] = reinterpret_cast<void*>(&C_FindObjectsFinal);
        t.entries[42] = reinterpret_cast<void*>(&C_SignInit);
#ifndef FAKE_WITHOUT_SIGN
        // Without C_Sign this entry stays null, so a caller using the table finds no signing
        // function.
        t.entries[43] = reinterpret_cast<void*>(&C_Sign);
#endif
        return t;
    }();
    *list = &table;
    return kOk;
}
#endif

}  // extern "C"
