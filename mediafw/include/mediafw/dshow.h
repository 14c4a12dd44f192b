// mediafw: the capture-graph interfaces that the capture library calls:
// device enumeration, filter graphs, pins, stream configuration, the
// sample grabber, crossbars and property pages. Method names, argument
// orders and result codes follow the media framework that the library is
// written against; the vtable layout is this layer's own.
#ifndef MEDIAFW_DSHOW_H
#define MEDIAFW_DSHOW_H

#include <mediafw/com.h>

// ---- well-known identifiers ----
extern const CLSID CLSID_SystemDeviceEnum;
extern const CLSID CLSID_VideoInputDeviceCategory;  // {860BB310-5D01-11D0-BD3B-00A0C911CE86}
extern const CLSID CLSID_FilterGraph;
extern const CLSID CLSID_CaptureGraphBuilder2;
extern const CLSID CLSID_SampleGrabber;
extern const CLSID CLSID_NullRenderer;
extern const CLSID CLSID_SmartTee;
extern const CLSID CLSID_Colour;  // the colour space converter
extern const CLSID CLSID_MjpegDec;
extern const CLSID CLSID_VideoCaptureFilter;  // the capture filters that monikers bind
extern const CLSID CLSID_CrossbarFilter;

extern const IID IID_ICreateDevEnum;
extern const IID IID_IEnumMoniker;
extern const IID IID_IMoniker;
extern const IID IID_IPropertyBag;
extern const IID IID_IErrorLog;
extern const IID IID_IBindCtx;
extern const IID IID_IPersist;
extern const IID IID_IMediaFilter;
extern const IID IID_IBaseFilter;
extern const IID IID_IPin;
extern const IID IID_IEnumPins;
extern const IID IID_IEnumFilters;
extern const IID IID_IEnumMediaTypes;
extern const IID IID_IFilterGraph;
extern const IID IID_IGraphBuilder;
extern const IID IID_IMediaControl;
extern const IID IID_ICaptureGraphBuilder2;
extern const IID IID_IAMStreamConfig;
extern const IID IID_IAMCrossbar;
extern const IID IID_IMediaSample;
extern const IID IID_IMemInputPin;
extern const IID IID_ISampleGrabber;
extern const IID IID_ISampleGrabberCB;
extern const IID IID_ISpecifyPropertyPages;
extern const IID IID_IAMVideoProcAmp;

extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Interleaved;
extern const GUID MEDIATYPE_Audio;
// As formattype, this says that pbFormat points to a VIDEOINFOHEADER; check it before casting.
extern const GUID FORMAT_VideoInfo;
extern const GUID PIN_CATEGORY_CAPTURE;
extern const GUID PIN_CATEGORY_PREVIEW;
// This and LOOK_DOWNSTREAM_ONLY are passed in the category argument of FindInterface, where they
// limit the direction of the search instead of naming a pin category.
extern const GUID LOOK_UPSTREAM_ONLY;
extern const GUID LOOK_DOWNSTREAM_ONLY;
extern const GUID MEDIASUBTYPE_RGB24;
extern const GUID MEDIASUBTYPE_RGB32;
extern const GUID MEDIASUBTYPE_RGB555;
extern const GUID MEDIASUBTYPE_RGB565;
extern const GUID MEDIASUBTYPE_YUY2;
extern const GUID MEDIASUBTYPE_YVYU;
extern const GUID MEDIASUBTYPE_YUYV;
extern const GUID MEDIASUBTYPE_IYUV;
extern const GUID MEDIASUBTYPE_UYVY;
extern const GUID MEDIASUBTYPE_YV12;
extern const GUID MEDIASUBTYPE_YVU9;
extern const GUID MEDIASUBTYPE_Y411;
extern const GUID MEDIASUBTYPE_Y41P;
extern const GUID MEDIASUBTYPE_Y211;
extern const GUID MEDIASUBTYPE_AYUV;
extern const GUID MEDIASUBTYPE_MJPG;
extern const GUID MEDIASUBTYPE_NV12;
extern const GUID MEDIASUBTYPE_I420;
extern const GUID PIN_CATEGORY_ANALOGVIDEOIN;

// ---- plain structures ----
struct RECT {
  LONG left, top, right, bottom;
};
struct SIZE {
  LONG cx, cy;
};

// For RGB, a positive biHeight means that the bottom row comes first. Rows are padded to 4 bytes:
// 5 pixels at 24 bits take 15 bytes, stored as 16.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
#define BI_RGB 0

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // In units of 100 ns, so the rate is 10,000,000 divided by this value: 333333 is about 30 frames
  // a second. Guard against 0 before dividing.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

// The structure owns its format block and its pUnk reference. A plain assignment shares both, so a
// real copy needs its own block from CoTaskMemAlloc and an AddRef on pUnk, or they are released
// twice.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  // The length of the block at pbFormat in bytes. It must be at least sizeof(VIDEOINFOHEADER)
  // before the block is read as one.
  ULONG cbFormat;
  BYTE* pbFormat;
};

// One capability of a capture pin, laid out as the framework's 128-byte record.
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  // The step between output widths, counted from the minimum: 160 to 640 with a step of 160 offers
  // 160, 320, 480 and 640. A loop over the sizes must not advance by a step of 0.
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  // Intervals run opposite to rates: the minimum interval gives the highest frame rate. The unit
  // is 100 ns, as in AvgTimePerFrame.
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
// The fields up to ShrinkTapsY end at byte 100, and 4 bytes of padding bring MinFrameInterval to
// 104. Where 64-bit integers are aligned to only 4 bytes, the total would be 124 and the build
// stops here.
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "capability records are 128 bytes");

// The count and array match the cPages and pPageClsID arguments of OleCreatePropertyFrame. After
// that call the caller frees pElems with CoTaskMemFree.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
// IMediaControl::GetState reports FILTER_STATE values through this plain LONG, while
// IMediaFilter::GetState uses the enum itself.
typedef LONG OAFilterState;

struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IMediaSample;

// Whoever asks for this only to read the name still receives the reference in pGraph and must
// release it when it is not null. The same goes for pFilter in PIN_INFO.
struct FILTER_INFO {
  // Room for 127 UTF-16 units and the terminator.
  WCHAR achName[128];
  IFilterGraph* pGraph;  // a counted reference, or null when not in a graph
};
struct PIN_INFO {
  IBaseFilter* pFilter;  // a counted reference
  PIN_DIRECTION dir;
  WCHAR achName[128];
};

// Physical connector types of crossbar pins.
enum PhysicalConnectorType {
  PhysConn_Video_Tuner = 1,
  PhysConn_Video_Composite = 2,
  PhysConn_Video_SVideo = 3,
  PhysConn_Video_RGB = 4,
  PhysConn_Video_YRYBY = 5,
  PhysConn_Video_SerialDigital = 6,
  PhysConn_Video_ParallelDigital = 7,
  PhysConn_Video_SCSI = 8,
  PhysConn_Video_AUX = 9,
  PhysConn_Video_1394 = 10,
  PhysConn_Video_USB = 11,
  PhysConn_Video_VideoDecoder = 12,
  PhysConn_Video_VideoEncoder = 13,
  PhysConn_Video_SCART = 14,
  PhysConn_Video_Black = 15,
  // Audio connectors start at 0x1000 and video ones stay below it, so one comparison tells the two
  // groups apart.
  PhysConn_Audio_Tuner = 0x1000,
  PhysConn_Audio_Line = 0x1001,
  PhysConn_Audio_AudioDecoder = 0x1007
};

// ---- device enumeration ----
struct IBindCtx;
// This and IBindCtx are only declared, so code that needs neither passes null.
struct IErrorLog;

struct IPropertyBag : IUnknown {
  // Prepare pVar with VariantInit and finish with VariantClear: a text property arrives as a BSTR
  // that belongs to the caller.
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};

// BindToStorage reaches the device's property bag, enough to list its name, while BindToObject
// creates the capture filter itself.
struct IMoniker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult,
                                                 void** ppvResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid,
                                                  void** ppvObj) = 0;
};

struct IEnumMoniker : IUnknown {
  // Returns S_OK only when all celt items were delivered, and S_FALSE when there were fewer. A
  // loop must test for S_OK, because SUCCEEDED also accepts the S_FALSE at the end. Each moniker
  // returned is a reference to release.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** ppenum) = 0;
};

struct ICreateDevEnum : IUnknown {
  // S_FALSE with *ppEnumMoniker null when the category has no devices.
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker,
                                                          DWORD dwFlags) = 0;
};

// ---- filters, pins, graphs ----
struct IEnumMediaTypes : IUnknown {
  // Unlike the other enumerators, this hands out allocated structures, not interfaces. For each
  // one the caller releases pUnk, frees pbFormat and then frees the structure itself.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) = 0;
};

struct IPin : IUnknown {
  // Called on the connecting pin, which in turn offers itself to the other through
  // ReceiveConnection. Applications go through the graph's ConnectDirect or Connect.
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  // Breaks this end only; the peer needs its own call, or it still believes that it is connected.
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) = 0;
  // Fills a structure that the caller provides, so only its contents are released afterwards, not
  // the structure.
  virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  // A refusal may be S_FALSE, which passes SUCCEEDED; compare with S_OK.
  virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
};

struct IEnumPins : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;
};

struct IMediaFilter : IPersist {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  // For the graph to call, with a null pGraph on removal. Applications use AddFilter and
  // RemoveFilter, which keep the graph's own list in step.
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
};

struct IEnumFilters : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) = 0;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  // Joins exactly these two pins. IGraphBuilder::Connect may put converters between them when
  // their types do not match directly.
  virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) = 0;
  // Acts on one pin, so taking a connection apart needs a call for each end.
  virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) = 0;
  virtual HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) = 0;
};

struct IMediaControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;    // S_FALSE: the start is still under way
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* pfs) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown {
  // Comes before RenderStream, so that the builder works on the caller's graph.
  virtual HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* pfg) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** ppfg) = 0;
  // Category and type are pointers, unlike riid, so that null can stand for "no restriction".
  virtual HRESULT STDMETHODCALLTYPE FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf,
                                                  REFIID riid, void** ppint) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                                 IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) = 0;
  // num counts matching pins from 0, so 0 asks for the first match. The pin returned is a
  // reference to release.
  virtual HRESULT STDMETHODCALLTYPE FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                                            const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) = 0;
};

// ---- capture configuration ----
struct IAMStreamConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) = 0;
  // Allocates the structure as well as its format block; the caller frees both, in contrast to
  // IPin::ConnectionMediaType.
  virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) = 0;
  // piSize receives the size of the record that GetStreamCaps writes. Compare it with
  // sizeof(VIDEO_STREAM_CONFIG_CAPS), 128, before passing such a structure as pSCC.
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* piCount, int* piSize) = 0;
  // pSCC is an untyped buffer that the caller provides, while *ppmt is allocated and must be freed
  // for each index. Indices run from 0 to the count minus 1.
  virtual HRESULT STDMETHODCALLTYPE GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) = 0;
};

struct IAMCrossbar : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_PinCounts(LONG* OutputPinCount, LONG* InputPinCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE CanRoute(LONG OutputPinIndex, LONG InputPinIndex) = 0;
  // The output comes first: Route(0, 1) feeds output 0 from input 1. Both are LONG, so the
  // compiler does not notice swapped arguments.
  virtual HRESULT STDMETHODCALLTYPE Route(LONG OutputPinIndex, LONG InputPinIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRoutedTo(LONG OutputPinIndex, LONG* InputPinIndex) = 0;
  // Inputs and outputs are numbered separately, so IsInputPin decides which pin an index means.
  // PinIndexRelated links pins that belong together, such as the audio input that goes with a
  // video input.
  virtual HRESULT STDMETHODCALLTYPE get_CrossbarPinInfo(BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated,
                                                        LONG* PhysicalType) = 0;
};

// Picture controls of a capture filter (brightness, contrast, ...).
enum VideoProcAmpProperty {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
  VideoProcAmp_ColorEnable = 6,
  VideoProcAmp_WhiteBalance = 7,
  VideoProcAmp_BacklightCompensation = 8,
  VideoProcAmp_Gain = 9
};
// These are bits: GetRange can report both in pCapsFlags, giving 3, while Set takes the one mode
// wanted.
enum { VideoProcAmp_Flags_Auto = 0x1, VideoProcAmp_Flags_Manual = 0x2 };

struct IAMVideoProcAmp : IUnknown {
  // Valid values lie on a grid counted from the minimum: with 0 to 10 and a step of 3 they are 0,
  // 3, 6 and 9. A device need not support each property, so check the result before using the
  // outputs.
  virtual HRESULT STDMETHODCALLTYPE GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta,
                                             LONG* pDefault, LONG* pCapsFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set(LONG Property, LONG lValue, LONG Flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(LONG Property, LONG* lValue, LONG* Flags) = 0;
};

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) = 0;  // pElems in task memory
};

// Shows the property pages of the objects in a modal frame; returns when it is closed.
HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                               LPUNKNOWN* ppUnk, ULONG cPages, LPCLSID pPageClsID, LCID lcid, DWORD dwReserved,
                               LPVOID pvReserved);

// ---- samples and the sample grabber ----
struct IMediaSample : IUnknown {
  // Points into the sample's own buffer, so it is good only while a reference to the sample is
  // held.
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) = 0;
  virtual LONG STDMETHODCALLTYPE GetSize() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // The bytes that hold data, as opposed to GetSize, which is the capacity of the buffer. Readers
  // go by this one.
  virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
};

struct ISampleGrabberCB : IUnknown {
  // SampleTime is in seconds, unlike REFERENCE_TIME: 0.5 here corresponds to 5,000,000 there.
  virtual HRESULT STDMETHODCALLTYPE SampleCB(double SampleTime, IMediaSample* pSample) = 0;
  // pBuffer is lent for the duration of the call; copy what is needed before returning.
  virtual HRESULT STDMETHODCALLTYPE BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) = 0;
};

struct ISampleGrabber : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOneShot(BOOL OneShot) = 0;
  // Set this before connecting, since it restricts which types the grabber's input accepts. Zero
  // the structure first and fill in only the fields that matter.
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* pType) = 0;
  // Valid once the grabber is connected. The caller provides the structure and afterwards frees
  // the format block placed in it.
  virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* pType) = 0;
  // Must be on for GetCurrentBuffer to have a sample to copy.
  virtual HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL BufferThem) = 0;
  // pBuffer null: *pBufferSize receives the size needed. No sample buffered:
  // VFW_E_WRONG_STATE. Buffer too small: E_OUTOFMEMORY.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentBuffer(LONG* pBufferSize, LONG* pBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** ppSample) = 0;
  // WhichMethodToCallback 0: SampleCB, 1: BufferCB.
  virtual HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* pCallback, LONG WhichMethodToCallback) = 0;
};

#endif
