// mediafw virtual backend: reading the device descriptions.
#include "virtual/devices.h"

#include <mediafw/testing.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace mediafw {

// Checks each axis on its own. The ints are widened to long long before subtracting, because v -
// lo can reach 4294967295 (INT_MAX minus INT_MIN), which no int holds. With min 160, max 640 and
// step 160, a width of 480 passes (320 % 160 is 0) and 500 fails (340 % 160 is 20). When min is
// above max no size passes.
bool DeviceCapability::onGrid(int w, int h) const {
  auto axis = [](long long v, long long lo, long long hi, long long step) {
    if (v < lo || v > hi) return false;
    // A zero or negative step means a single size, the minimum. The test also keeps the modulo
    // below from dividing by zero.
    if (step <= 0) return v == lo;
    return (v - lo) % step == 0;
  };
  return axis(w, minW, maxW, stepX) && axis(h, minH, maxH, stepY);
}

// An empty string counts as absent here even though the has flag is set, so "name": "" falls
// through to the description. The property bag looks at the flag alone and still reports the empty
// name.
std::u16string DeviceConfig::filterName() const {
  if (hasName && !name.empty()) return name;
  if (hasDescription && !description.empty()) return description;
  return u"Video Capture";
}

namespace {

using nlohmann::json;

// The one error of a description: where (device index or -1, key path) and what.
struct ConfigError {
  // -1 stands for the top level of the text. parseDevices then leaves the "device N: " part out of
  // the message.
  int device;
  std::string path;
  std::string what;
};

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// Reading stops at the first error, since the exception unwinds straight to parseDevices, which
// builds the message. Being noreturn, it can also end a function such as connectorType that has no
// value to return.
[[noreturn]] void fail(int device, const std::string& path, const std::string& what) {
  throw ConfigError{device, path, what};
}

// The number must be written as an integer: 640 is accepted, 640.0 is a float to the JSON library
// and is refused.
bool isInteger(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// Values above LLONG_MAX are clamped instead of cast. A plain cast would turn 18446744073709551615
// into -1, which could then pass a range check that allows negatives.
long long integerOf(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    return u > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
  }
  return v.get<long long>();
}

// The range is tested on the long long value, before narrowing. The final cast keeps the value
// only because callers pass lo and hi that fit an int. The what text completes "must be ..." in
// the message, so it has to describe the same range as lo and hi.
int intIn(const json& v, int device, const std::string& path, long long lo, long long hi, const char* what) {
  if (!isInteger(v) || integerOf(v) < lo || integerOf(v) > hi) fail(device, path, std::string("must be ") + what);
  return static_cast<int>(integerOf(v));
}

bool boolAt(const json& v, int device, const std::string& path) {
  if (!v.is_boolean()) fail(device, path, "must be true or false");
  return v.get<bool>();
}

std::string stringAt(const json& v, int device, const std::string& path) {
  if (!v.is_string()) fail(device, path, "must be a string");
  return v.get<std::string>();
}

// A connector name as written in a device file, paired with its DirectShow PhysConn code.
struct NamedType {
  const char* name;
  long type;
};
const NamedType kConnectors[] = {
    {"Tuner", PhysConn_Video_Tuner},
    {"Composite", PhysConn_Video_Composite},
    {"SVideo", PhysConn_Video_SVideo},
    {"RGB", PhysConn_Video_RGB},
    {"YRYBY", PhysConn_Video_YRYBY},
    {"SerialDigital", PhysConn_Video_SerialDigital},
    {"ParallelDigital", PhysConn_Video_ParallelDigital},
    {"SCSI", PhysConn_Video_SCSI},
    {"AUX", PhysConn_Video_AUX},
    {"1394", PhysConn_Video_1394},
    {"USB", PhysConn_Video_USB},
    {"VideoDecoder", PhysConn_Video_VideoDecoder},
    {"VideoEncoder", PhysConn_Video_VideoEncoder},
    {"SCART", PhysConn_Video_SCART},
    {"Black", PhysConn_Video_Black},
    {"AudioTuner", PhysConn_Audio_Tuner},
    {"AudioLine", PhysConn_Audio_Line},
    {"AudioDecoder", PhysConn_Audio_AudioDecoder},
};

// The comparison is exact, including case: "SVideo" is found, "svideo" is an error. Audio
// connectors are accepted as well, so a crossbar's input list may mix both kinds.
long connectorType(const json& v, int device, const std::string& path) {
  std::string name = stringAt(v, device, path);
  for (const auto& c : kConnectors)
    if (name == c.name) return c.type;
  fail(device, path, "unknown connector " + inQuotes(name));
}

// A "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" text.
bool parseGuid(const std::string& s, GUID* out) {
  // 38 characters are 32 hex digits, 4 dashes and 2 braces. Fixing the length first keeps every
  // index used below within the string.
  if (s.size() != 38 || s[0] != '{' || s[37] != '}') return false;
  unsigned char bytes[16];
  size_t at = 1;
  int n = 0;
  while (at < 37 && n < 16) {
    if (s[at] == '-') {
      // A dash is accepted only at the four places of the standard form. Its position is checked
      // here and its presence by the final test on n and at.
      if (at != 9 && at != 14 && at != 19 && at != 24) return false;
      ++at;
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // The low digit is looked up only before index 37, so the closing brace is never taken as half
    // of a byte.
    int hi = hex(s[at]), lo = at + 1 < 37 ? hex(s[at + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<unsigned char>(hi * 16 + lo);
    at += 2;
  }
  // Sixteen bytes use up 32 of the 36 characters between the braces, so ending exactly at 37
  // proves that all four dashes were there. If one is missing, the bytes run out or the loop ends
  // at another index.
  if (n != 16 || at != 37) return false;
  // The text gives the first three fields with the high byte first, so they are assembled by
  // shifts and do not depend on the machine's byte order. "{00112233-4455-6677-..." gives Data1
  // 0x00112233, Data2 0x4455 and Data3 0x6677. The last eight bytes are copied in text order.
  out->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  out->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(out->Data4, bytes + 8, 8);
  return true;
}

PixelFormat subtypeAt(const json& v, int device, const std::string& path) {
  std::string name = stringAt(v, device, path);
  PixelFormat f = formatFromName(name.c_str());
  if (f == PixelFormat::Unknown) fail(device, path, "unknown subtype " + inQuotes(name));
  return f;
}

// Reads a width and height pair. The full int range is allowed on purpose, since capability values
// are kept as written; an error names the element, as in "capabilities"[0].min[1].
void pairAt(const json& v, int device, const std::string& path, int* a, int* b) {
  if (!v.is_array() || v.size() != 2) fail(device, path, "must be a list of two integers");
  *a = intIn(v[0], device, path + "[0]", INT_MIN, INT_MAX, "a 32-bit integer");
  *b = intIn(v[1], device, path + "[1]", INT_MIN, INT_MAX, "a 32-bit integer");
}

// "capabilities" (known subtypes) or "rawCaps" (also subtypes given as GUIDs).
void capabilitiesAt(const json& list, int device, const std::string& key, bool raw, std::vector<DeviceCapability>* out,
                    std::vector<std::string>* warnings) {
  if (!list.is_array()) fail(device, inQuotes(key), "must be a list");
  // Entries are appended to out in file order. deviceAt passes the same vector for both keys, so
  // the records of "capabilities" come before those of "rawCaps".
  for (size_t i = 0; i < list.size(); i++) {
    const std::string at = inQuotes(key) + "[" + std::to_string(i) + "]";
    const json& c = list[i];
    if (!c.is_object()) fail(device, at, "must be an object");
    DeviceCapability cap;
    // The presence check must come before the lookup: operator[] on a const json object requires
    // the key to exist.
    if (!c.contains("subtype")) fail(device, at + ".subtype", "missing");
    std::string name = stringAt(c["subtype"], device, at + ".subtype");
    cap.format = formatFromName(name.c_str());
    // Known names are tried first, also for raw lists. A subtype given as a GUID fills only
    // cap.subtype and leaves cap.format Unknown.
    if (cap.format != PixelFormat::Unknown) {
      cap.subtype = formatSubtype(cap.format);
    } else if (!raw || !parseGuid(name, &cap.subtype)) {
      fail(device, at + ".subtype", "unknown subtype " + inQuotes(name));
    }
    if (!c.contains("min")) fail(device, at + ".min", "missing");
    if (!c.contains("max")) fail(device, at + ".max", "missing");
    pairAt(c["min"], device, at + ".min", &cap.minW, &cap.minH);
    pairAt(c["max"], device, at + ".max", &cap.maxW, &cap.maxH);
    // Without "step" every whole size from min to max is on the grid. A step written as 0 is kept,
    // and onGrid then accepts only the minimum.
    cap.stepX = cap.stepY = 1;
    if (c.contains("step")) pairAt(c["step"], device, at + ".step", &cap.stepX, &cap.stepY);
    for (auto it = c.begin(); it != c.end(); ++it)
      if (it.key() != "subtype" && it.key() != "min" && it.key() != "max" && it.key() != "step")
        warnings->push_back("device " + std::to_string(device) + ": " + at + ": unknown key " + inQuotes(it.key()) +
                            " (ignored)");
    out->push_back(cap);
  }
}

// Builds the table from call name to fault. The call names are not checked, so a misspelt one
// gives no error; the values are, and a bad one rejects the whole text.
FaultTablePtr faultsAt(const json& v, int device, std::string path) {
  if (!v.is_object()) fail(device, path, "must be an object of call names and codes");
  auto table = std::make_shared<FaultTable>();
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string at = path + "." + inQuotes(it.key());
    if (!it.value().is_string()) fail(device, at, "must be a string (\"0x...\" or \"null\")");
    Fault f;
    std::string text = it.value().get<std::string>();
    if (!parseFault(text, &f)) fail(device, at, "bad fault value " + inQuotes(text));
    (*table)[it.key()] = f;
  }
  return table;
}

// The keys that give no warning. A key newly read by deviceAt must be added here too, or it takes
// effect and is still reported as ignored. "backend" is listed although parseDevices is what reads
// it.
const char* const kDeviceKeys[] = {"name",         "description",    "devicePath",    "propertyBag", "bindable",
                                   "previewPin",   "pages",          "crossbar",      "crossbarAudio",
                                   "decoderOutput", "format",        "capabilities",  "rawCaps",
                                   "capsRecordSize", "fps",          "pattern",       "color",
                                   "faults",       "sampleLength",   "padRows",       "backend"};

bool knownDeviceKey(const std::string& k) {
  for (const char* d : kDeviceKeys)
    if (k == d) return true;
  return false;
}

// Builds one device from its JSON object. Keys that are absent keep the defaults of DeviceConfig,
// unknown keys only warn, and a wrong value throws through fail. The caller has already checked
// that d is an object.
DeviceConfigPtr deviceAt(const json& d, int index, std::vector<std::string>* warnings) {
  auto cfg = std::make_shared<DeviceConfig>();
  cfg->index = index;
  for (auto it = d.begin(); it != d.end(); ++it)
    if (!knownDeviceKey(it.key()))
      warnings->push_back("device " + std::to_string(index) + ": unknown key " + inQuotes(it.key()) + " (ignored)");

  if (d.contains("name")) {
    cfg->hasName = true;
    cfg->name = toU16(stringAt(d["name"], index, "\"name\""));
  }
  if (d.contains("description")) {
    cfg->hasDescription = true;
    cfg->description = toU16(stringAt(d["description"], index, "\"description\""));
  }
  // The default path contains the index in the file, so devices without a path of their own still
  // differ: the first gets \\?\mediafw-virtual#0.
  cfg->devicePath = d.contains("devicePath") ? toU16(stringAt(d["devicePath"], index, "\"devicePath\""))
                                             : toU16("\\\\?\\mediafw-virtual#" + std::to_string(index));
  if (d.contains("propertyBag")) cfg->propertyBag = boolAt(d["propertyBag"], index, "\"propertyBag\"");
  if (d.contains("bindable")) cfg->bindable = boolAt(d["bindable"], index, "\"bindable\"");
  if (d.contains("previewPin")) cfg->previewPin = boolAt(d["previewPin"], index, "\"previewPin\"");
  if (d.contains("pages")) cfg->pages = boolAt(d["pages"], index, "\"pages\"");

  if (d.contains("crossbar")) {
    const json& x = d["crossbar"];
    if (!x.is_array()) fail(index, "\"crossbar\"", "must be a list of connector names");
    // Set even for an empty list, because "crossbar": [] describes an analog card without inputs,
    // while a missing key describes a device without a crossbar.
    cfg->hasCrossbar = true;
    for (size_t i = 0; i < x.size(); i++)
      cfg->crossbarInputs.push_back(connectorType(x[i], index, "\"crossbar\"[" + std::to_string(i) + "]"));
  }
  if (d.contains("crossbarAudio")) cfg->crossbarAudio = boolAt(d["crossbarAudio"], index, "\"crossbarAudio\"");
  if (d.contains("decoderOutput")) {
    const json& v = d["decoderOutput"];
    if (v.is_string()) {
      // The type of output 0; when it is not the decoder, the decoder follows it.
      long t = connectorType(v, index, "\"decoderOutput\"");
      // "VideoDecoder" keeps the defaults, with the decoder at output 0. "AudioDecoder" puts that
      // type at output 0 and moves the decoder to output 1.
      if (t != PhysConn_Video_VideoDecoder) {
        cfg->output0Type = t;
        cfg->decoderOutput = 1;
      }
    } else {
      // A number sets only the decoder's place. With 2, the two outputs before it keep the default
      // type, audio decoder.
      cfg->decoderOutput = intIn(v, index, "\"decoderOutput\"", 0, 15, "an output index from 0 to 15 or a connector name");
    }
  }

  // Capabilities are read before "format", because the default format further down is picked from
  // cfg->caps.
  if (d.contains("capabilities")) capabilitiesAt(d["capabilities"], index, "capabilities", false, &cfg->caps, warnings);
  if (d.contains("rawCaps")) capabilitiesAt(d["rawCaps"], index, "rawCaps", true, &cfg->caps, warnings);

  if (d.contains("format")) {
    const json& f = d["format"];
    if (!f.is_object()) fail(index, "\"format\"", "must be an object with subtype, width and height");
    if (!f.contains("subtype")) fail(index, "\"format\".subtype", "missing");
    cfg->format = subtypeAt(f["subtype"], index, "\"format\".subtype");
    // A name can be known and still have no encoder, so this is a second check after subtypeAt.
    // The format is not compared with the capabilities.
    if (!canEncode(cfg->format)) fail(index, "\"format\".subtype", "the devices cannot render it");
    if (!f.contains("width")) fail(index, "\"format\".width", "missing");
    if (!f.contains("height")) fail(index, "\"format\".height", "missing");
    cfg->width = intIn(f["width"], index, "\"format\".width", 1, 8192, "an integer from 1 to 8192");
    cfg->height = intIn(f["height"], index, "\"format\".height", 1, 8192, "an integer from 1 to 8192");
    for (auto it = f.begin(); it != f.end(); ++it)
      if (it.key() != "subtype" && it.key() != "width" && it.key() != "height")
        warnings->push_back("device " + std::to_string(index) + ": \"format\": unknown key " + inQuotes(it.key()) +
                            " (ignored)");
  } else {
    // The first renderable capability: 640x480 when on its grid, else its largest size.
    for (const auto& c : cfg->caps) {
      // Odd capability records are legal but cannot supply a default: the minimum must be positive
      // and no side may exceed 8192, the limit that also holds for an explicit format. If no
      // record qualifies, YUY2 at 640x480 stays.
      if (!canEncode(c.format) || c.minW <= 0 || c.minH <= 0 || c.minW > 8192 || c.minH > 8192 || c.maxW > 8192 || c.maxH > 8192) continue;
      cfg->format = c.format;
      // When 640x480 is on the grid, the width and height already hold it. A record from 800x600
      // to 1600x1200 does not contain it and gives 1600x1200. Where max is below min, the minimum
      // is used, which keeps the size positive.
      if (!c.onGrid(640, 480)) {
        cfg->width = c.maxW >= c.minW ? c.maxW : c.minW;
        cfg->height = c.maxH >= c.minH ? c.maxH : c.minH;
      }
      break;
    }
  }

  if (d.contains("capsRecordSize"))
    cfg->capsRecordSize = intIn(d["capsRecordSize"], index, "\"capsRecordSize\"", INT_MIN, INT_MAX, "an integer");
  if (d.contains("fps")) {
    const json& v = d["fps"];
    // The type test comes first so that get<double> runs on numbers only. Zero is accepted.
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 || v.get<double>() > 1000)
      fail(index, "\"fps\"", "must be a number from 0 to 1000");
    cfg->fps = v.get<double>();
  }
  if (d.contains("pattern")) {
    std::string p = stringAt(d["pattern"], index, "\"pattern\"");
    if (!patternFromName(p.c_str(), &cfg->pattern)) fail(index, "\"pattern\"", "unknown pattern " + inQuotes(p));
  }
  if (d.contains("color")) {
    const json& c = d["color"];
    if (!c.is_array() || c.size() != 3) fail(index, "\"color\"", "must be a list of three integers from 0 to 255");
    for (int i = 0; i < 3; i++)
      cfg->color[i] = static_cast<uint8_t>(
          intIn(c[i], index, "\"color\"[" + std::to_string(i) + "]", 0, 255, "an integer from 0 to 255"));
  }
  // An empty table replaces a missing one, which keeps the promise that faults is never null.
  cfg->faults = d.contains("faults") ? faultsAt(d["faults"], index, "\"faults\"") : std::make_shared<FaultTable>();
  if (d.contains("sampleLength"))
    cfg->sampleLength = intIn(d["sampleLength"], index, "\"sampleLength\"", 0, INT_MAX, "a non-negative integer");
  if (d.contains("padRows")) cfg->padRows = intIn(d["padRows"], index, "\"padRows\"", 0, 4096, "an integer from 0 to 4096");
  return cfg;
}

}  // namespace

// Returns the whole list or null, never a part of it: one bad device rejects the text.
// globalFaultsOut is written only on success. The error, globalFaultsOut and warnings pointers may
// each be null.
DeviceListPtr parseDevices(const std::string& text, const std::string& source, std::string* error,
                           FaultTablePtr* globalFaultsOut, std::vector<std::string>* warnings) {
  std::vector<std::string> localWarnings;
  std::vector<std::string>& warn = warnings ? *warnings : localWarnings;
  const std::string prefix = "mediafw: " + source + ": ";
  json root;
  try {
    // Exceptions are left on so that the parser's message with its line and column can be
    // reported. Comments in the text are skipped.
    root = json::parse(text, nullptr, true, /*ignore_comments=*/true);
  } catch (const json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> keep the part after "] ".
    size_t at = what.find("] ");
    if (at != std::string::npos) what = what.substr(at + 2);
    if (error) *error = prefix + "not valid JSON: " + what;
    return nullptr;
  }
  try {
    if (!root.is_object()) fail(-1, "top level", "must be an object with \"devices\"");
    auto list = std::make_shared<DeviceList>();
    FaultTablePtr global = std::make_shared<FaultTable>();
    for (auto it = root.begin(); it != root.end(); ++it)
      if (it.key() != "devices" && it.key() != "faults") warn.push_back("unknown key " + inQuotes(it.key()) + " (ignored)");
    if (root.contains("faults")) global = faultsAt(root["faults"], -1, "\"faults\"");
    if (root.contains("devices")) {
      const json& devices = root["devices"];
      if (!devices.is_array()) fail(-1, "\"devices\"", "must be a list");
      for (size_t i = 0; i < devices.size(); i++) {
        // The index is the place in the file, not in the result. With a "v4l2" entry first and a
        // virtual one second, the list holds one device, and its index is 1.
        const int index = static_cast<int>(i);
        const json& d = devices[i];
        // The empty path leaves only the device in the message, as in "device 2: must be an
        // object".
        if (!d.is_object()) fail(index, "", "must be an object");
        if (d.contains("backend")) {
          std::string b = stringAt(d["backend"], index, "\"backend\"");
          // The place of the real cameras in the order; none are supported yet.
          if (b == "v4l2") continue;
          if (b != "virtual") fail(index, "\"backend\"", "unknown backend " + inQuotes(b) + " (\"virtual\" or \"v4l2\")");
        }
        list->devices.push_back(deviceAt(d, index, &warn));
      }
    }
    if (globalFaultsOut) *globalFaultsOut = global;
    // The prefix goes on every entry of the vector, so a caller should hand in an empty one.
    for (auto& w : warn) w = prefix + w;
    return list;
  } catch (const ConfigError& e) {
    // Joins the parts that are present, for example: mediafw: cams.json: device 0: "fps": must be
    // a number from 0 to 1000.
    std::string msg = prefix;
    if (e.device >= 0) msg += "device " + std::to_string(e.device) + ": ";
    if (!e.path.empty()) msg += e.path + ": ";
    msg += e.what;
    if (error) *error = msg;
    return nullptr;
  } catch (const json::exception& e) {
    if (error) *error = prefix + e.what();
    return nullptr;
  }
}

// ---------------------------------------------------------------- the current source
namespace {

// The one current description and what it was read from. The mutex guards every other member. list
// is never null, and an empty error means that the last load succeeded, which refresh relies on
// for its result.
struct ConfigState {
  std::mutex mutex;
  bool useText = false;
  std::string text;          // useDevicesJson's text
  bool parsed = false;       // lastSource/lastText describe the current list
  std::string lastSource;    // what was parsed last: the path or "" for text
  std::string lastText;
  DeviceListPtr list = std::make_shared<DeviceList>();
  FaultTablePtr global;
  std::string error;
};

// The object is never deleted, so it stays usable while other static objects are being destroyed.
// The language makes its first creation thread-safe.
ConfigState& state() {
  static ConfigState* s = new ConfigState;
  return *s;
}

const char* const kTextSource = "devices text";

// Parses text (from source) into the state, printing the message or the
// warnings. Caller holds the mutex.
bool adopt(ConfigState& s, const std::string& sourceKey, const std::string& sourceName, const std::string& text) {
  std::string error;
  FaultTablePtr global;
  std::vector<std::string> warnings;
  DeviceListPtr list = parseDevices(text, sourceName, &error, &global, &warnings);
  // The source is recorded even when parsing failed, so the same bad text is not parsed and
  // reported again for each new enumerator.
  s.parsed = true;
  s.lastSource = sourceKey;
  s.lastText = text;
  if (!list) {
    // A failed text replaces the old list with an empty one instead of keeping it. Filters already
    // bound hold their own reference to their device and are not affected.
    s.list = std::make_shared<DeviceList>();
    s.global = nullptr;
    s.error = error;
    std::fprintf(stderr, "%s\n", error.c_str());
    std::fflush(stderr);
    setGlobalFaults(nullptr);
    return false;
  }
  for (const auto& w : warnings) std::fprintf(stderr, "%s\n", w.c_str());
  if (!warnings.empty()) std::fflush(stderr);
  s.list = list;
  s.global = global;
  s.error.clear();
  setGlobalFaults(global);
  return true;
}

// Brings the state up to date with its source. force: parse even when the
// text did not change (and so print its message again). Caller holds the mutex.
bool refresh(ConfigState& s, bool force) {
  if (s.useText) {
    // Skipping the parse does more than save time: it keeps the same DeviceConfig objects, and
    // with them the DeviceState that filters share. A new parse creates fresh states. The empty
    // lastSource marks text and cannot clash with a path, since an empty path is never recorded.
    if (!force && s.parsed && s.lastSource.empty() && s.lastText == s.text) return s.error.empty();
    return adopt(s, "", kTextSource, s.text);
  }
  const char* path = std::getenv("MEDIAFW_DEVICES");
  // Clearing parsed makes a later call read the file anew, even if the variable names the same
  // path as before.
  if (!path || !*path) {
    // No description: no devices (the real cameras' backend comes later).
    s.parsed = false;
    s.list = std::make_shared<DeviceList>();
    s.global = nullptr;
    s.error.clear();
    setGlobalFaults(nullptr);
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text;
  bool readOk = false;
  if (in) {
    std::ostringstream buf;
    buf << in.rdbuf();
    // An empty file sets the fail bit on buf, not on in, so it still counts as read.
    readOk = !in.bad();
    text = buf.str();
  }
  if (!readOk) {
    int err = errno;
    std::string msg = std::string("mediafw: ") + path + ": cannot read the file: " + std::strerror(err ? err : ENOENT);
    // Must be worked out before the fields below are overwritten. It keeps an unreadable file from
    // printing the same message for every enumerator; a different reason or path prints again.
    bool same = s.parsed && s.lastSource == path && s.error == msg;
    s.parsed = true;
    s.lastSource = path;
    s.lastText.clear();
    s.list = std::make_shared<DeviceList>();
    s.global = nullptr;
    setGlobalFaults(nullptr);
    if (force || !same) {
      std::fprintf(stderr, "%s\n", msg.c_str());
      std::fflush(stderr);
    }
    s.error = msg;
    return false;
  }
  if (!force && s.parsed && s.lastSource == path && s.lastText == text) {
    // The list is reused, but its fault table is installed again so that the two stay matched.
    setGlobalFaults(s.global);
    return s.error.empty();
  }
  return adopt(s, path, path, text);
}

}  // namespace

// The result of refresh is ignored because a failure leaves an empty list, which the enumerator
// treats as no devices. The caller gets a shared reference, so a later reload swaps the current
// list without changing this one.
DeviceListPtr loadDevicesForEnumerator() {
  ConfigState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  refresh(s, false);
  return s.list;
}

// An empty string ends the use of text and goes back to the file named by the environment.
void useDevicesJson(const std::string& jsonText) {
  ConfigState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.useText = !jsonText.empty();
  s.text = jsonText;
  s.parsed = false;
  // Parsed at once, so the text's global faults apply from now on.
  refresh(s, true);
}

// Forces a parse of unchanged text too, so messages are printed again and the devices start with
// new shared state. Returns false when the description cannot be read or parsed.
bool reloadDevices() {
  ConfigState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return refresh(s, true);
}

// Returns a copy made under the lock. It is empty after a successful load and when no description
// is set.
std::string lastConfigError() {
  ConfigState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.error;
}

}  // namespace mediafw
