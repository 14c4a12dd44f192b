// mediafw virtual backend: the device descriptions.
//
// The devices come from a JSON text: the file named by the environment
// variable MEDIAFW_DEVICES, read again whenever a device enumerator is
// created, or the text handed to mediafw::useDevicesJson (testing.h). The
// keys are listed in mediafw/README.md (section "Device files"). A text
// with any error gives one message on stderr and no devices at all.
#ifndef MEDIAFW_VIRTUAL_DEVICES_H
#define MEDIAFW_VIRTUAL_DEVICES_H

#include "core/convert.h"
#include "core/internal.h"
#include "virtual/pattern.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mediafw {

// One capability record of a pin: the subtype and the grid of sizes
// min + k * step (k >= 0) up to max, in both directions. Values are taken
// as written, however odd (0, negative, min > max), so the library can be
// tried against them.
struct DeviceCapability {
  GUID subtype{};
  PixelFormat format = PixelFormat::Unknown;  // Unknown for a subtype given as a GUID
  int minW = 0, minH = 0, maxW = 0, maxH = 0, stepX = 0, stepY = 0;
  // True when w x h lies on the grid (overflow-safe for any values).
  bool onGrid(int w, int h) const;
};

// What a device remembers while its description stays loaded, shared by
// every filter bound to it (the settings window binds a second filter while
// the first one streams, and its changes show in the running pictures).
struct DeviceState {
  std::mutex mutex;
  PictureControls controls;
};

struct DeviceConfig {
  int index = 0;  // position in the file's "devices" list
  bool hasName = false, hasDescription = false;
  std::u16string name, description, devicePath;
  bool propertyBag = true;
  bool bindable = true;
  bool previewPin = false;
  bool pages = true;

  // Crossbar: physical connector types of the inputs, in pin order. An
  // analog card has one (possibly empty) list; a webcam none.
  bool hasCrossbar = false;
  std::vector<long> crossbarInputs;
  // Output pins of the crossbar: the video decoder output sits at
  // decoderOutput; the pins before it are of type output0Type (audio
  // decoder unless the file says otherwise); crossbarAudio adds an audio
  // decoder output at the end.
  int decoderOutput = 0;
  long output0Type = PhysConn_Audio_AudioDecoder;
  bool crossbarAudio = false;

  PixelFormat format = PixelFormat::YUY2;
  int width = 640, height = 480;
  std::vector<DeviceCapability> caps;
  int capsRecordSize = static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS));
  double fps = 30;
  PatternKind pattern = PatternKind::Bars;
  uint8_t color[3] = {0, 0, 0};
  long sampleLength = -1;  // >= 0: every sample has exactly this many bytes
  int padRows = 0;         // extra bytes after every row of a frame
  FaultTablePtr faults;    // never null
  std::shared_ptr<DeviceState> state = std::make_shared<DeviceState>();

  // The friendly name, else the description, else a generic one: the
  // capture filter's own name.
  std::u16string filterName() const;
};

using DeviceConfigPtr = std::shared_ptr<const DeviceConfig>;

struct DeviceList {
  std::vector<DeviceConfigPtr> devices;
};
using DeviceListPtr = std::shared_ptr<const DeviceList>;

// The current device list, reading the environment's file again (its text
// is parsed anew only when it changed since the last read). Sets the global
// fault table as a side effect. Never null.
DeviceListPtr loadDevicesForEnumerator();

// Parses a description; on error returns null and sets *error to the one
// message (without the trailing newline). source names the text in
// messages. Exposed for tests of the parser.
DeviceListPtr parseDevices(const std::string& text, const std::string& source, std::string* error,
                           FaultTablePtr* globalFaultsOut, std::vector<std::string>* warnings);

}  // namespace mediafw

#endif
