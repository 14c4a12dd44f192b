// The library object: construction, COM counting, the frame hand-off mode,
// stopping devices and the state queries.
#include "internal.h"

// Builds the library object with one device record in each slot, counts entries into COM across
// instances, and answers state queries from those records. A record is deleted and replaced when
// its device stops, so a captureDevice pointer held across stopDevice dangles. The size queries go
// through isDeviceSetup and report 0 until set-up has finished.
bool lumaGrab::verbose = true;
int lumaGrab::comInitCount = 0;
const double lumaGrab::version = 0.1991;

namespace {

// Only data1 varies; the remaining fields are the fixed tail shared by FOURCC-based media
// subtypes.
GUID fourccSubtype(uint32_t data1) {
  GUID g = {data1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  return g;
}

}  // namespace

lumaGrab::lumaGrab() {
  comInit();
  devicesFound = 0;
  callbackModeSet = 0;
  useCallback = true;
  captureMode = GUID();
  // Filling each slot here lets setupDevice, setSize and setConnection use devices[n] without a
  // null check.
  for (int i = 0; i < DEVICE_SLOTS; i++) devices[i] = new captureDevice();

  if (verbose) printf("\n***** LUMAGRAB LIBRARY - %2.04f - KPX09 *****\n\n", version);

  subtypeY800 = fourccSubtype(0x30303859);
  subtypeY8 = fourccSubtype(0x38590000);
  subtypeGREY = fourccSubtype(0x59455247);

  // The order of preference in which subtypes are offered to a pin.
  const GUID table[18] = {MEDIASUBTYPE_YUY2,  MEDIASUBTYPE_YVYU,  MEDIASUBTYPE_YUYV,  MEDIASUBTYPE_IYUV,
                          MEDIASUBTYPE_UYVY,  MEDIASUBTYPE_YV12,  MEDIASUBTYPE_YVU9,  MEDIASUBTYPE_Y411,
                          MEDIASUBTYPE_Y41P,  MEDIASUBTYPE_Y211,  MEDIASUBTYPE_AYUV,  MEDIASUBTYPE_RGB24,
                          MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB555, MEDIASUBTYPE_RGB565, subtypeY800,
                          subtypeY8,          subtypeGREY};
  // negotiateFormat uses the same index for its subtypeNames, and RGB24 must stay at 11, so
  // reorder the lists together.
  for (int i = 0; i < 18; i++) mediaSubtypes[i] = table[i];
}

lumaGrab::~lumaGrab() {
  for (int i = 0; i < DEVICE_SLOTS; i++) {
    if (devices[i]) {
      delete devices[i];
      devices[i] = nullptr;
    }
  }
  // Comes after the records are deleted, because they hold COM interfaces.
  comUnInit();
}

namespace {

// Whether the first counted comInit entered COM. When the thread was already
// in another apartment it did not, and the matching comUnInit must not
// leave the apartment the host entered.
bool comEntered = false;

}  // namespace

bool lumaGrab::comInit() {
  if (comInitCount == 0) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // SUCCEEDED also covers S_FALSE, COM already entered in this mode, which needs a balancing
    // CoUninitialize too.
    comEntered = SUCCEEDED(hr);
    if (hr == RPC_E_CHANGED_MODE && verbose)
      printf("SETUP - COM already setup - threaded lumaGrab might not be possible\n");
  }
  comInitCount++;
  return true;
}

// With a count of 2, the first call returns false and the second leaves COM and returns true.
bool lumaGrab::comUnInit() {
  bool wasCounted = comInitCount > 0;
  if (comInitCount > 0) comInitCount--;
  if (comInitCount == 0) {
    if (!wasCounted || comEntered) CoUninitialize();
    comEntered = false;
    return true;
  }
  return false;
}

// The first call wins: a second one, or one made after buildGraph has begun, leaves the mode
// unchanged.
void lumaGrab::setUseCallback(bool mode) {
  if (callbackModeSet == 0) {
    useCallback = mode;
    callbackModeSet = 1;
  } else {
    printf("ERROR: setUseCallback can only be called before setup\n");
  }
}

void lumaGrab::stopDevice(int deviceNumber) {
  if (deviceNumber < 0 || deviceNumber >= DEVICE_SLOTS) return;
  if (devices[deviceNumber]) {
    delete devices[deviceNumber];
    devices[deviceNumber] = nullptr;
  }
  devices[deviceNumber] = new captureDevice();
}

bool lumaGrab::isDeviceSetup(int deviceNumber) {
  // The range tests come first so that the array is not indexed with a bad number.
  return deviceNumber >= 0 && deviceNumber < devicesFound && deviceNumber < DEVICE_SLOTS &&
         devices[deviceNumber] && devices[deviceNumber]->setupDone;
}

int lumaGrab::getWidth(int deviceNumber) {
  return isDeviceSetup(deviceNumber) ? devices[deviceNumber]->width : 0;
}

int lumaGrab::getHeight(int deviceNumber) {
  return isDeviceSetup(deviceNumber) ? devices[deviceNumber]->height : 0;
}

int lumaGrab::getSize(int deviceNumber) {
  return isDeviceSetup(deviceNumber) ? devices[deviceNumber]->videoSize : 0;
}
