// mediafw: the COM and Win32 subset that the capture library calls, for
// platforms without them. Types have the widths they have on Windows:
// LONG and HRESULT are 32-bit, WCHAR is a 16-bit UTF-16 code unit.
#ifndef MEDIAFW_COM_H
#define MEDIAFW_COM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#define STDMETHODCALLTYPE
// STDMETHODCALLTYPE is empty here, so both macros leave just a return type, and method definitions
// in the Windows style build with the platform's default calling convention.
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define WINAPI
#define EXTERN_C extern "C"

typedef int32_t HRESULT;
// Code must use this name and not plain long, which is 64 bits wide on LP64 platforms and would
// change the size of the structures built from it.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int BOOL;
typedef unsigned int UINT;
typedef size_t SIZE_T;
typedef void* HANDLE;
typedef void* HWND;
typedef void* LPVOID;
typedef DWORD LCID;
typedef LONGLONG REFERENCE_TIME;
// This is not wchar_t, which is 32 bits wide on Linux: literals need the u"" prefix, and the wcs
// functions do not apply.
typedef char16_t WCHAR;
typedef WCHAR OLECHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef const char* LPCSTR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// ---- results ----
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// The value goes through uint32_t so that the top bit ends up as the sign. E_FAIL, 0x80004005,
// becomes -2147467259, which is what makes FAILED true for it.
#define MF_HR(x) ((HRESULT)(uint32_t)(x))
#define S_OK MF_HR(0x00000000)
// Being 1, this passes SUCCEEDED, so code that must tell "done" from "done, but nothing there" has
// to compare with S_OK.
#define S_FALSE MF_HR(0x00000001)
#define E_NOTIMPL MF_HR(0x80004001)
#define E_NOINTERFACE MF_HR(0x80004002)
#define E_POINTER MF_HR(0x80004003)
#define E_ABORT MF_HR(0x80004004)
#define E_FAIL MF_HR(0x80004005)
#define E_UNEXPECTED MF_HR(0x8000FFFF)
#define E_ACCESSDENIED MF_HR(0x80070005)
#define E_HANDLE MF_HR(0x80070006)
#define E_OUTOFMEMORY MF_HR(0x8007000E)
#define E_INVALIDARG MF_HR(0x80070057)
#define RPC_E_CHANGED_MODE MF_HR(0x80010106)
#define CO_E_NOTINITIALIZED MF_HR(0x800401F0)
#define REGDB_E_CLASSNOTREG MF_HR(0x80040154)
#define CLASS_E_NOAGGREGATION MF_HR(0x80040110)
#define DISP_E_MEMBERNOTFOUND MF_HR(0x80020003)
#define VFW_E_INVALIDMEDIATYPE MF_HR(0x80040200)
#define VFW_E_NOT_CONNECTED MF_HR(0x80040209)
#define VFW_E_NO_ALLOCATOR MF_HR(0x8004020A)
#define VFW_E_NOT_FOUND MF_HR(0x80040216)
#define VFW_E_CANNOT_CONNECT MF_HR(0x80040217)
#define VFW_E_CANNOT_RENDER MF_HR(0x80040218)
#define VFW_E_ALREADY_CONNECTED MF_HR(0x80040204)
#define VFW_E_NOT_STOPPED MF_HR(0x80040224)
#define VFW_E_WRONG_STATE MF_HR(0x80040227)
#define VFW_E_TYPE_NOT_ACCEPTED MF_HR(0x8004022A)
#define VFW_E_NO_INTERFACE MF_HR(0x80040256)
#define VFW_E_NOT_IN_GRAPH MF_HR(0x8004025F)
#define VFW_E_INVALID_DIRECTION MF_HR(0x80040208)
#define VFW_E_NO_ACCEPTABLE_TYPES MF_HR(0x8004022B)
#define VFW_S_DUPLICATE_NAME MF_HR(0x0004022D)     // AddFilter: the name was made unique
#define VFW_S_STATE_INTERMEDIATE MF_HR(0x00040237) // GetState: a transition is under way

// ---- GUIDs ----
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef CLSID* LPCLSID;

// Comparing bytes equals comparing fields, because 4 + 2 + 2 + 8 bytes fill the 16-byte structure
// with no padding in between.
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

// ---- IUnknown ----
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Protected, so that deleting through an IUnknown pointer does not compile; a reference is given
  // back with Release.
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
extern const IID IID_IUnknown;

// ---- COM runtime ----
enum { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };
enum { CLSCTX_INPROC_SERVER = 0x1, CLSCTX_INPROC_HANDLER = 0x2, CLSCTX_LOCAL_SERVER = 0x4 };

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// ---- VARIANT and BSTR ----
typedef uint16_t VARTYPE;
enum { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8 };
// vt says which union member is valid. Call VariantInit before first use, since VariantClear goes
// by vt to decide whether there is a string to free.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONG lVal;
    BSTR bstrVal;
    LONGLONG llVal;
  };
};
void VariantInit(VARIANT* pvarg);
HRESULT VariantClear(VARIANT* pvarg);
// BSTR and LPWSTR are the same type to the compiler, so it cannot catch an ordinary string passed
// to SysFreeString or SysStringLen. Both need a pointer that came from SysAllocString.
BSTR SysAllocString(const OLECHAR* psz);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);

// ---- Win32 ----
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// Attributes and name are ignored, so two calls with the same name give two separate events.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Only event handles are known here; other values give WAIT_FAILED. A successful wait on an
// auto-reset event also clears it.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Signal before closing: a thread already waiting keeps the event alive, but SetEvent can no
// longer find it by its handle to wake that thread.
BOOL CloseHandle(HANDLE handle);
void Sleep(DWORD milliseconds);

// A re-entrant lock, as on Windows: the owning thread may enter it again.
struct CRITICAL_SECTION {
  // Owned from InitializeCriticalSection to DeleteCriticalSection, which sets it back to null.
  // Enter and Leave do nothing while it is null.
  void* impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// The C runtime's thread start: a detached thread; returns (uintptr_t)-1 on failure.
uintptr_t _beginthread(void (*startAddress)(void*), unsigned stackSize, void* argList);

#endif
