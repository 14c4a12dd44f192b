// mediafw virtual backend: the system device enumerator, its monikers and
// their property bags.
#include "virtual/capture.h"

namespace mediafw {

namespace {

// Device calls look in the device's own fault table first, then the global one.
Fault deviceFault(const DeviceConfigPtr& d, const std::string& op) { return faultFor(op, {d->faults}); }

// Answers property reads from the device's description. It holds a shared reference, so the
// strings stay valid after a reload has replaced the current list.
class DevicePropertyBag final : public ComObject<DevicePropertyBag, IPropertyBag> {
 public:
  static constexpr const char* kLiveName = "PropertyBag";
  explicit DevicePropertyBag(DeviceConfigPtr d) : device_(std::move(d)) {}

  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) override {
    if (!pszPropName || !pVar) return E_POINTER;
    const std::u16string name = fromWide(pszPropName);
    if (tracing()) trace("IPropertyBag::Read(" + toUtf8(name) + ")");
    // A fault for one property, such as "IPropertyBag::Read:FriendlyName", wins over one for all
    // reads. The general name is looked up only when the specific one is not active.
    Fault f = deviceFault(device_, "IPropertyBag::Read:" + toUtf8(name));
    if (!f.active) f = deviceFault(device_, "IPropertyBag::Read");
    // There is no interface pointer to clear, so a "null" fault returns S_OK and leaves *pVar as
    // the caller passed it.
    return withFault(f, nullptr, [&]() -> HRESULT {
      const std::u16string* value = nullptr;
      // The flag decides, not the content: a name written as "" is returned as an empty string,
      // and a missing one gives E_FAIL. Property names must match exactly, including case.
      if (name == u"FriendlyName" && device_->hasName) value = &device_->name;
      if (name == u"Description" && device_->hasDescription) value = &device_->description;
      if (name == u"DevicePath") value = &device_->devicePath;
      if (!value) return E_FAIL;  // the device has no such property
      // The string is a copy that the caller owns and frees, normally with VariantClear. pVar is
      // changed only after the allocation has succeeded.
      BSTR s = SysAllocString(value->c_str());
      if (!s) return E_OUTOFMEMORY;
      pVar->vt = VT_BSTR;
      pVar->bstrVal = s;
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }  // read-only

 private:
  DeviceConfigPtr device_;
};

// Stands for one device and hands out its filter or its property bag. Both receive the same shared
// DeviceConfig, so filters bound through different monikers of one loaded list share that device's
// state.
class DeviceMoniker final : public ComObject<DeviceMoniker, IMoniker> {
 public:
  static constexpr const char* kLiveName = "DeviceMoniker";
  explicit DeviceMoniker(DeviceConfigPtr d) : device_(std::move(d)) {}

  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) override {
    if (!ppvResult) return E_POINTER;
    *ppvResult = nullptr;
    if (tracing()) trace("IMoniker::BindToObject(" + std::to_string(device_->index) + ")");
    return withFault(deviceFault(device_, "IMoniker::BindToObject"), ppvResult, [&]() -> HRESULT {
      // Checked inside the work, so a configured failure code takes precedence over this E_FAIL.
      if (!device_->bindable) return E_FAIL;
      IBaseFilter* filter = createCaptureFilter(device_);
      if (!filter) return E_OUTOFMEMORY;
      // QueryInterface takes the caller's reference, and the Release below gives up the one from
      // creation. If the interface is not supported, that Release drops the only reference held
      // here.
      HRESULT hr = filter->QueryInterface(riidResult, ppvResult);
      filter->Release();
      return hr;
    });
  }

  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppvObj) override {
    if (!ppvObj) return E_POINTER;
    *ppvObj = nullptr;
    if (tracing()) trace("IMoniker::BindToStorage(" + std::to_string(device_->index) + ")");
    return withFault(deviceFault(device_, "IMoniker::BindToStorage"), ppvObj, [&]() -> HRESULT {
      if (!device_->propertyBag) return E_FAIL;
      // The bag is the only storage offered. IUnknown is accepted too, and both requests get the
      // same kind of object, whose initial reference passes to the caller.
      if (riid != IID_IPropertyBag && riid != IID_IUnknown) return E_NOINTERFACE;
      *ppvObj = static_cast<IPropertyBag*>(new DevicePropertyBag(device_));
      return S_OK;
    });
  }

 private:
  DeviceConfigPtr device_;
};

// All enumeration comes from ListEnumerator; this class adds only the name of its live objects.
class MonikerEnum final : public ListEnumerator<MonikerEnum, IEnumMoniker, IMoniker> {
 public:
  static constexpr const char* kLiveName = "EnumMoniker";
  using ListEnumerator::ListEnumerator;
};

// Works on the list it was created with. A device file changed later shows up only in a new
// SystemDeviceEnum, not in further calls on this one.
class SystemDeviceEnum final : public ComObject<SystemDeviceEnum, ICreateDevEnum> {
 public:
  static constexpr const char* kLiveName = "SystemDeviceEnum";
  explicit SystemDeviceEnum(DeviceListPtr list) : list_(std::move(list)) {}

  HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** ppEnumMoniker,
                                                  DWORD) override {
    // *ppEnumMoniker is cleared before any other step, so it is null for S_FALSE and for failures.
    // Callers have to compare with S_OK, because S_FALSE also passes SUCCEEDED.
    if (!ppEnumMoniker) return E_POINTER;
    *ppEnumMoniker = nullptr;
    const bool video = category == CLSID_VideoInputDeviceCategory;
    if (tracing()) trace(std::string("ICreateDevEnum::CreateClassEnumerator(") + (video ? "VideoInput" : guidString(category)) + ")");
    return withFault(faultFor("ICreateDevEnum::CreateClassEnumerator"), reinterpret_cast<void**>(ppEnumMoniker),
                     [&]() -> HRESULT {
                       // Only the video input category has devices; an empty one gives S_FALSE.
                       if (!video || list_->devices.empty()) return S_FALSE;
                       std::vector<IMoniker*> monikers;
                       // Each call makes new monikers in list order. They differ from those of an
                       // earlier call but refer to the same device descriptions.
                       for (const auto& d : list_->devices) monikers.push_back(new DeviceMoniker(d));
                       *ppEnumMoniker = new MonikerEnum(monikers);
                       for (IMoniker* m : monikers) m->Release();  // the enumerator holds them
                       return S_OK;
                     });
  }

 private:
  DeviceListPtr list_;
};

}  // namespace

// Must run before the class can be created. The function registered here loads the list at
// creation, so a broken description still yields an enumerator, one without devices.
void registerVirtualBackend() {
  // The device description is read again for every new enumerator.
  registerClass(CLSID_SystemDeviceEnum, "SystemDeviceEnum", []() -> IUnknown* {
    return static_cast<ICreateDevEnum*>(new SystemDeviceEnum(loadDevicesForEnumerator()));
  });
}

}  // namespace mediafw
