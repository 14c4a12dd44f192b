// Device enumeration: every operation walks the system's video input
// category afresh, so a device number always means the n-th device as the
// system lists it at the moment of the call.
#include "internal.h"

namespace {

// Creates the system device enumerator and the video input category's
// moniker enumerator. Returns the enumerator creation's failure, S_OK with
// both set, or S_FALSE with only devEnum set (no devices).
HRESULT openCategory(ICreateDevEnum** devEnum, IEnumMoniker** monikers) {
  *devEnum = nullptr;
  *monikers = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(devEnum));
  if (FAILED(hr) || !*devEnum) {
    *devEnum = nullptr;
    // Success without an object is turned into a failure, so callers need to test only the result.
    return FAILED(hr) ? hr : E_POINTER;
  }
  hr = (*devEnum)->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers, 0);
  // An empty category is reported as S_FALSE with no enumerator. Other results that bring no
  // usable enumerator are folded into the same answer, so callers see no devices rather than an
  // error.
  if (hr != S_OK || !*monikers) {
    if (*monikers) (*monikers)->Release();
    *monikers = nullptr;
    return S_FALSE;
  }
  return S_OK;
}

// Accepts null for either argument, which is what openCategory leaves behind when there are no
// devices.
void closeCategory(ICreateDevEnum* devEnum, IEnumMoniker* monikers) {
  if (monikers) monikers->Release();
  if (devEnum) devEnum->Release();
}

// Takes the next moniker; false at the end of the category.
bool nextMoniker(IEnumMoniker* monikers, IMoniker** moniker) {
  *moniker = nullptr;
  ULONG fetched = 0;
  if (monikers->Next(1, moniker, &fetched) != S_OK) return false;
  return *moniker != nullptr;
}

// The caller owns the returned bag and must release it; null means the device's properties
// couldn't be opened.
IPropertyBag* openBag(IMoniker* moniker) {
  IPropertyBag* bag = nullptr;
  HRESULT hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
  if (FAILED(hr)) {
    if (bag) bag->Release();
    return nullptr;
  }
  return bag;
}

// The value must be initialised beforehand and cleared by the caller even after false, because a
// property of another type may still have been stored in it.
bool readText(IPropertyBag* bag, const OLECHAR* name, VARIANT* value) {
  HRESULT hr = bag->Read(name, value, nullptr);
  return SUCCEEDED(hr) && value->vt == VT_BSTR && value->bstrVal != nullptr;
}

}  // namespace

int lumaGrab::listDevices(bool silent) {
  comInit();
  if (!silent) printf("\nLUMAGRAB SPY MODE!\n\n");

  int count = 0;
  ICreateDevEnum* devEnum = nullptr;
  IEnumMoniker* monikers = nullptr;
  HRESULT hr = openCategory(&devEnum, &monikers);
  if (FAILED(hr)) {
    // Every way out after comInit passes through one comUnInit, keeping the two calls balanced.
    comUnInit();
    return 0;
  }
  if (hr == S_OK) {
    if (!silent) printf("SETUP: Looking For Capture Devices\n");
    IMoniker* moniker = nullptr;
    while (nextMoniker(monikers, &moniker)) {
      IPropertyBag* bag = openBag(moniker);
      if (!bag) {
        moniker->Release();
        continue;
      }
      if (!silent) {
        VARIANT value;
        VariantInit(&value);
        // The description is the fallback name: it is what gets printed when no friendly name can
        // be read.
        bool read = readText(bag, LG_WIDE("Description"), &value);
        if (!read) {
          VariantClear(&value);
          read = readText(bag, LG_WIDE("FriendlyName"), &value);
        }
        if (read) {
          // Prefer the friendly name when there is one.
          VARIANT friendly;
          VariantInit(&friendly);
          if (readText(bag, LG_WIDE("FriendlyName"), &friendly)) {
            VariantClear(&value);
            // This plain copy hands the string over to value, whose clearing below frees it.
            // Clearing friendly as well would free it twice.
            value = friendly;
          } else {
            VariantClear(&friendly);
          }
          char name[255];
          std::memset(name, 0, sizeof(name));
          copyDeviceName(value.bstrVal, nullptr, name, 255);
          printf("SETUP: %i) %s \n", count, name);
        }
        VariantClear(&value);
      }
      bag->Release();
      moniker->Release();
      // Numbering starts at 0, so two devices print as 0 and 1 and the total reads 2.
      count++;
    }
  }
  closeCategory(devEnum, monikers);
  if (!silent) printf("SETUP: %i Device(s) found\n\n", count);
  comUnInit();
  return count;
}

// Unlike listDevices, this doesn't initialise COM itself, so the calling thread must already have
// done so.
int lumaGrab::countDevices() {
  ICreateDevEnum* devEnum = nullptr;
  IEnumMoniker* monikers = nullptr;
  if (openCategory(&devEnum, &monikers) != S_OK) {
    // Needed on this path too, since an empty category still leaves the device enumerator to
    // release.
    closeCategory(devEnum, monikers);
    return 0;
  }
  int count = 0;
  IMoniker* moniker = nullptr;
  while (nextMoniker(monikers, &moniker)) {
    IPropertyBag* bag = openBag(moniker);
    if (bag) {
      bag->Release();
      count++;
    }
    moniker->Release();
  }
  closeCategory(devEnum, monikers);
  return count;
}

// narrowName must have room for 255 characters, and so must wideName unless it is null. On success
// the caller owns the filter.
HRESULT lumaGrab::getDevice(IBaseFilter** ppFilter, int deviceNumber, WCHAR* wideName, char* narrowName) {
  ICreateDevEnum* devEnum = nullptr;
  IEnumMoniker* monikers = nullptr;
  HRESULT hr = openCategory(&devEnum, &monikers);
  if (FAILED(hr)) return hr;

  bool found = false;
  // Stays the answer for a negative number, one past the end, or a device without a readable
  // friendly name.
  HRESULT bindResult = VFW_E_NOT_FOUND;
  if (hr == S_OK && deviceNumber >= 0) {
    int index = 0;
    IMoniker* moniker = nullptr;
    while (!found && nextMoniker(monikers, &moniker)) {
      // For number 1, the first moniker is released and index becomes 1; the second one matches
      // and is bound.
      if (index == deviceNumber) {
        IPropertyBag* bag = openBag(moniker);
        if (bag) {
          VARIANT value;
          VariantInit(&value);
          if (readText(bag, LG_WIDE("FriendlyName"), &value)) {
            copyDeviceName(value.bstrVal, wideName, narrowName, 255);
            bindResult = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
            // Set even if binding failed, so the caller gets the binding's own error instead of
            // not found. The names are filled in by then.
            found = true;
          }
          VariantClear(&value);
          bag->Release();
        }
        moniker->Release();
        // The search ends at the matching position whether or not it was usable, so a later device
        // is never substituted.
        break;
      }
      moniker->Release();
      index++;
    }
  }
  closeCategory(devEnum, monikers);
  return found ? bindResult : VFW_E_NOT_FOUND;
}
