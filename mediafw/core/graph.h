// mediafw core: the filter graph manager (CLSID_FilterGraph) and the
// framework filters, as the capture graph builder uses them inside core.
#ifndef MEDIAFW_CORE_GRAPH_H
#define MEDIAFW_CORE_GRAPH_H

#include "core/internal.h"

namespace mediafw {

class FilterGraph final : public ComObject<FilterGraph, IGraphBuilder, IMediaControl> {
 public:
  static constexpr const char* kLiveName = "FilterGraph";
  FilterGraph();
  ~FilterGraph() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;

  // IFilterGraph / IGraphBuilder
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) override;
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) override;
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) override;
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override;
  HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) override;
  HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) override;

  // IMediaControl
  HRESULT STDMETHODCALLTYPE Run() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* pfs) override;

  // ---- used inside core (no trace, no faults) ----
  HRESULT addFilterInternal(IBaseFilter* filter, const std::u16string& name, bool* renamed = nullptr);
  HRESULT removeFilterInternal(IBaseFilter* filter);
  // Connects directly, else through the converters the formats need
  // ("Color Space Converter", "MJPEG Decompressor"); VFW_E_CANNOT_CONNECT
  // when nothing works, with no converter left behind.
  HRESULT connectInternal(IPin* out, IPin* in);
  bool contains(IBaseFilter* filter);
  std::vector<ComPtr<IBaseFilter>> filters();  // in the order they were added
  std::vector<FaultTablePtr> faultTables();
  Fault faultFor(const std::string& op);
  FILTER_STATE state() const { return state_.load(); }

 protected:
  void* getInterface(REFIID iid) override;

 private:
  struct Entry {
    IBaseFilter* filter;  // counted
    std::u16string name;
  };
  std::vector<ComPtr<IBaseFilter>> downstreamFirst();
  HRESULT pauseAll();
  HRESULT runAll();
  void stopAll();
  void startDelayedRun(int milliseconds);
  void cancelDelayedRun();
  HRESULT connectChain(IPin* out, IPin* in, const std::vector<CLSID>& chain);

  std::recursive_mutex opMutex_;  // serialises the graph's operations
  std::mutex listMutex_;          // guards filters_ only (short holds)
  std::vector<Entry> filters_;
  std::atomic<FILTER_STATE> state_{State_Stopped};

  std::thread timer_;
  std::mutex timerMutex_;
  std::condition_variable timerCv_;
  bool timerCancel_ = false;
  std::atomic<bool> timerPending_{false};
};

// The framework filters, created without going through CoCreateInstance.
IBaseFilter* createSmartTee();
IBaseFilter* createColourConverter();
IBaseFilter* createMjpegDecompressor();
IBaseFilter* createSampleGrabber();
IBaseFilter* createNullRenderer();
IUnknown* createCaptureGraphBuilder();

// Sample counts of a null renderer (for tests), -1 when f is none.
long nullRendererSamples(IBaseFilter* f);

}  // namespace mediafw

#endif
