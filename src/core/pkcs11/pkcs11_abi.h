#pragma once

#include <cstdint>
#include <string>

namespace korvessa::pkcs11 {

// Cryptoki types as the 64-bit Unix ABI (LP64) lays them out: CK_ULONG, every
// handle and CK_RV are 64-bit unsigned, pointers 64-bit, CK_BBOOL one byte.
// The structures are written by offset into zeroed native memory instead of
// being declared from a vendor header, so nothing here depends on a
// particular pkcs11.h and its packing pragmas.
using CkUlong = std::uint64_t;
using CkRv = CkUlong;
using CkBbool = std::uint8_t;

static_assert(sizeof(void*) == 8, "the Cryptoki structures are laid out for LP64");

inline constexpr std::size_t kUlongSize = 8;
inline constexpr std::size_t kPointerSize = 8;

// CK_ATTRIBUTE { type; pValue; ulValueLen; }
inline constexpr std::size_t kAttributeSize = 24;
inline constexpr std::size_t kAttributeTypeOffset = 0;
inline constexpr std::size_t kAttributeValueOffset = 8;
inline constexpr std::size_t kAttributeLengthOffset = 16;

// CK_MECHANISM { mechanism; pParameter; ulParameterLen; }
inline constexpr std::size_t kMechanismSize = 24;
inline constexpr std::size_t kMechanismTypeOffset = 0;
inline constexpr std::size_t kMechanismParameterOffset = 8;
inline constexpr std::size_t kMechanismParameterLengthOffset = 16;

// CK_TOKEN_INFO: four blank-padded texts, then flags, ten counters, two
// CK_VERSIONs and utcTime[16], padded to 208 bytes.
inline constexpr std::size_t kTokenInfoSize = 208;
inline constexpr std::size_t kTokenLabelOffset = 0, kTokenLabelSize = 32;
inline constexpr std::size_t kTokenManufacturerOffset = 32, kTokenManufacturerSize = 32;
inline constexpr std::size_t kTokenModelOffset = 64, kTokenModelSize = 16;
inline constexpr std::size_t kTokenSerialOffset = 80, kTokenSerialSize = 16;
inline constexpr std::size_t kTokenFlagsOffset = 96;
// After the flags: ulMaxSessionCount, ulSessionCount, ulMaxRwSessionCount,
// ulRwSessionCount, then ulMaxPinLen and ulMinPinLen.
inline constexpr std::size_t kTokenMaxPinLenOffset = 136;
inline constexpr std::size_t kTokenMinPinLenOffset = 144;
// CK_UNAVAILABLE_INFORMATION: a counter the token does not report.
inline constexpr CkUlong kCkUnavailableInformation = ~CkUlong{0};
// CK_TOKEN_INFO.flags bits about the user PIN's retry counter.
inline constexpr CkUlong kCkfUserPinCountLow = 0x10000;
inline constexpr CkUlong kCkfUserPinFinalTry = 0x20000;
inline constexpr CkUlong kCkfUserPinLocked = 0x40000;

// Attribute types, object classes, user types and session flags (PKCS #11 v2.40).
inline constexpr CkUlong kCkaClass = 0x0;
inline constexpr CkUlong kCkaLabel = 0x3;
inline constexpr CkUlong kCkaValue = 0x11;
inline constexpr CkUlong kCkaSubject = 0x101;
inline constexpr CkUlong kCkaId = 0x102;
inline constexpr CkUlong kCkoCertificate = 1;
inline constexpr CkUlong kCkoPrivateKey = 3;
inline constexpr CkUlong kCkuUser = 1;
inline constexpr CkUlong kCkfRwSession = 0x2;
inline constexpr CkUlong kCkfSerialSession = 0x4;

// Mechanisms chosen by the signing layer.
inline constexpr CkUlong kCkmRsaPkcs = 0x1;
inline constexpr CkUlong kCkmEcdsa = 0x1041;

// Return values the callers tell apart.
inline constexpr CkRv kCkrOk = 0x0;
inline constexpr CkRv kCkrGeneralError = 0x5;
inline constexpr CkRv kCkrFunctionFailed = 0x6;
inline constexpr CkRv kCkrDeviceError = 0x30;
inline constexpr CkRv kCkrDeviceRemoved = 0x32;
inline constexpr CkRv kCkrPinIncorrect = 0xA0;
inline constexpr CkRv kCkrPinLocked = 0xA4;
inline constexpr CkRv kCkrSessionClosed = 0xB0;
inline constexpr CkRv kCkrSessionHandleInvalid = 0xB3;
inline constexpr CkRv kCkrTokenNotPresent = 0xE0;
inline constexpr CkRv kCkrUserAlreadyLoggedIn = 0x100;
inline constexpr CkRv kCkrUserNotLoggedIn = 0x101;
inline constexpr CkRv kCkrBufferTooSmall = 0x150;
inline constexpr CkRv kCkrCryptokiNotInitialized = 0x190;
inline constexpr CkRv kCkrCryptokiAlreadyInitialized = 0x191;

// The function table, bound symbol by symbol. Argument kinds follow the
// Cryptoki prototypes; structure pointers are passed as untyped native memory.
using FnInitialize = CkRv (*)(void* initArgs);
using FnFinalize = CkRv (*)(void* reserved);
using FnGetSlotList = CkRv (*)(CkBbool tokenPresent, CkUlong* slotList, CkUlong* count);
using FnGetTokenInfo = CkRv (*)(CkUlong slotId, void* info);
using FnOpenSession = CkRv (*)(CkUlong slotId, CkUlong flags, void* application, void* notify, CkUlong* session);
using FnCloseSession = CkRv (*)(CkUlong session);
using FnLogin = CkRv (*)(CkUlong session, CkUlong userType, std::uint8_t* pin, CkUlong pinLen);
using FnLogout = CkRv (*)(CkUlong session);
using FnFindObjectsInit = CkRv (*)(CkUlong session, void* attributes, CkUlong count);
using FnFindObjects = CkRv (*)(CkUlong session, CkUlong* objects, CkUlong maxCount, CkUlong* count);
using FnFindObjectsFinal = CkRv (*)(CkUlong session);
using FnGetAttributeValue = CkRv (*)(CkUlong session, CkUlong object, void* attributes, CkUlong count);
using FnSignInit = CkRv (*)(CkUlong session, void* mechanism, CkUlong key);
using FnSign = CkRv (*)(CkUlong session, std::uint8_t* data, CkUlong dataLen, std::uint8_t* signature,
                        CkUlong* signatureLen);

// CK_FUNCTION_LIST (PKCS #11 v2.40 5.4, C_GetFunctionList): a CK_VERSION,
// padded to pointer alignment, then one pointer per function in the
// standard's fixed order. The entries the application binds:
using FnGetFunctionList = CkRv (*)(void** functionList);
inline constexpr std::size_t kFunctionListEntriesOffset = 8;
inline constexpr std::size_t kFnIndexInitialize = 0, kFnIndexFinalize = 1, kFnIndexGetSlotList = 4,
                             kFnIndexGetTokenInfo = 6, kFnIndexOpenSession = 12, kFnIndexCloseSession = 13,
                             kFnIndexLogin = 18, kFnIndexLogout = 19, kFnIndexGetAttributeValue = 24,
                             kFnIndexFindObjectsInit = 26, kFnIndexFindObjects = 27, kFnIndexFindObjectsFinal = 28,
                             kFnIndexSignInit = 42, kFnIndexSign = 43;

// Reads and writes fields of hand-laid structures. Native byte order, no
// alignment assumed (memcpy), so any offset inside the buffer is safe.
struct Pkcs11Abi {
    static CkUlong readUlong(const void* base, std::size_t offset) noexcept;
    static void writeUlong(void* base, std::size_t offset, CkUlong value) noexcept;
    static void* readPointer(const void* base, std::size_t offset) noexcept;
    static void writePointer(void* base, std::size_t offset, const void* value) noexcept;
};

// "0x" + lower-case hex without leading zeros: 0xa0, 0x101, 0x0.
std::string rvHex(CkRv rv);

}  // namespace korvessa::pkcs11
