// lumaGrab: a small video capture library.
//
// One library object owns 20 device slots. A device is addressed by its
// number, which is both the slot index and the device's position in the
// media framework's enumeration order. Frames are handed over as packed
// 24-bit RGB (blue, green, red; bottom row first unless flipped).
#ifndef LUMAGRAB_H
#define LUMAGRAB_H

#ifdef _WIN32
#include <windows.h>
#else
#include <mediafw/com.h>
#endif

struct IBaseFilter;
struct ICaptureGraphBuilder2;
class captureDevice;
struct formatContext;

// The number of device slots; valid device numbers are 0 to DEVICE_SLOTS - 1.
enum { DEVICE_SLOTS = 20 };

// Connection codes for setupDevice: the physical input of an analog card.
enum { CONN_COMPOSITE = 0, CONN_SVIDEO = 1, CONN_TUNER = 2, CONN_USB = 3, CONN_1394 = 4 };

class lumaGrab {
 public:
  lumaGrab();
  ~lumaGrab();
  lumaGrab(const lumaGrab&) = delete;
  lumaGrab& operator=(const lumaGrab&) = delete;

  // Prints a numbered list of the capture devices unless silent; returns how
  // many there are. Needs no library object.
  static int listDevices(bool silent = false);

  // Chooses callback mode (true, the default) or direct-grab mode (false).
  // Only the first call before the first set-up counts.
  void setUseCallback(bool useCallback);

  bool setupDevice(int deviceNumber, int width, int height, int connection);
  bool restartDevice(int deviceNumber);
  void stopDevice(int deviceNumber);
  bool isDeviceSetup(int deviceNumber);

  bool isFrameNew(int deviceNumber);
  // Copies the current frame into dst (at least getSize(deviceNumber) bytes).
  bool GetPixels(int deviceNumber, unsigned char* dst, bool swapRedBlue, bool flipVertical);
  // Copies the current frame into the device's own buffer and returns it.
  unsigned char* GetPixels(int deviceNumber, bool swapRedBlue, bool flipVertical);

  void showSettingsWindow(int deviceNumber);

  int getWidth(int deviceNumber);
  int getHeight(int deviceNumber);
  int getSize(int deviceNumber);

  // ---- internal operations, public so that the library's own parts and its
  // tests can reach them ----
  static bool comInit();
  static bool comUnInit();
  static int countDevices();
  HRESULT getDevice(IBaseFilter** ppFilter, int deviceNumber, WCHAR* wideName, char* narrowName);
  HRESULT routeCrossbar(ICaptureGraphBuilder2** ppBuilder, IBaseFilter** ppSource, long physicalType,
                        GUID pinCategory);
  void setSize(int deviceNumber, int width, int height);
  void setConnection(int deviceNumber, int code);
  bool setupCore(int deviceNumber);
  HRESULT buildGraph(int deviceNumber, captureDevice* device);
  void negotiateFormat(captureDevice* device, formatContext& context);
  static void settleFrameSize(captureDevice* device, int width, int height);
  static void processPixels(const unsigned char* src, unsigned char* dst, int width, int height,
                            bool swapRedBlue, bool flipVertical);
  static void settingsThread(void* slot);

  // ---- members ----
  int devicesFound;
  int callbackModeSet;
  bool useCallback;
  GUID captureMode;
  GUID subtypeY800;
  GUID subtypeY8;
  GUID subtypeGREY;
  captureDevice* devices[DEVICE_SLOTS];
  GUID mediaSubtypes[18];

  // Library-wide state shared by every library object.
  static bool verbose;
  static int comInitCount;
  static const double version;
};

#endif
