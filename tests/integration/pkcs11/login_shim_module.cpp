// A Cryptoki module that forwards every call to another one (SoftHSM2 in the
// tests) and changes only what C_Login answers, the way some vendor drivers
// do: a wrong PIN reported as a generic failure, or a stale session answered
// before the PIN is looked at. It exports C_GetFunctionList alone, as a
// conforming module may. Behaviour comes from the environment, read at each
// call:
//   KORVESSA_SHIM_MODULE        the module to forward to
//   KORVESSA_SHIM_WRONG_PIN_RV  hex CK_RV answered instead of CKR_PIN_INCORRECT
//   KORVESSA_SHIM_FIRST_RV      hex CK_RV answered once to the next C_Login,
//                               without forwarding it (the variable is then
//                               removed)
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using Rv = std::uint64_t;
using Ulong = std::uint64_t;

// CK_FUNCTION_LIST: CK_VERSION, then 68 function pointers (PKCS #11 v2.40).
constexpr int kFunctionCount = 68;
constexpr int kGetFunctionList = 3, kLogin = 18;
struct FunctionList {
    std::uint8_t version[2];
    void* functions[kFunctionCount];
};
static_assert(offsetof(FunctionList, functions) == 8);

constexpr Rv kPinIncorrect = 0xA0, kGeneralError = 0x5;

FunctionList g_list;
const FunctionList* g_target = nullptr;

using GetFunctionList = Rv (*)(const FunctionList**);
using Login = Rv (*)(Ulong, Ulong, std::uint8_t*, Ulong);

Rv envRv(const char* name, bool& present) {
    const char* text = std::getenv(name);
    present = text != nullptr && *text != '\0';
    return present ? std::strtoull(text, nullptr, 16) : 0;
}

Rv shimLogin(Ulong session, Ulong user, std::uint8_t* pin, Ulong length) {
    bool present = false;
    const Rv first = envRv("KORVESSA_SHIM_FIRST_RV", present);
    if (present) {
        ::unsetenv("KORVESSA_SHIM_FIRST_RV");
        return first;
    }
    const Rv rv = reinterpret_cast<Login>(g_target->functions[kLogin])(session, user, pin, length);
    if (rv != kPinIncorrect) return rv;
    const Rv replacement = envRv("KORVESSA_SHIM_WRONG_PIN_RV", present);
    return present ? replacement : kGeneralError;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Rv C_GetFunctionList(const FunctionList** out) {
    if (g_target == nullptr) {
        const char* path = std::getenv("KORVESSA_SHIM_MODULE");
        void* handle = path != nullptr ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        auto get = handle != nullptr ? reinterpret_cast<GetFunctionList>(::dlsym(handle, "C_GetFunctionList")) : nullptr;
        if (get == nullptr || get(&g_target) != 0 || g_target == nullptr) return kGeneralError;
        g_list = *g_target;
        g_list.functions[kGetFunctionList] = reinterpret_cast<void*>(&C_GetFunctionList);
        g_list.functions[kLogin] = reinterpret_cast<void*>(&shimLogin);
    }
    *out = &g_list;
    return 0;
}
