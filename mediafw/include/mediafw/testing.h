// mediafw: hooks for tests and tools. Nothing in the capture library uses
// this header; tests use it to describe devices, inject faults, follow the
// calls the library makes and prove that every layer object was freed.
#ifndef MEDIAFW_TESTING_H
#define MEDIAFW_TESTING_H

#include <mediafw/dshow.h>

#include <map>
#include <string>
#include <vector>

namespace mediafw {

// ---- device descriptions ----
// The device list is read from the JSON text named by the environment
// variable MEDIAFW_DEVICES each time a device enumerator is created.
// useDevicesJson replaces that source with the given text (an empty string
// goes back to the environment variable). A text that does not parse, or a
// device with a bad key, gives one message on stderr naming the source, the
// device index and the key, and then no devices at all.
void useDevicesJson(const std::string& jsonText);
// Reads the description again now (normally done lazily by enumeration).
// Returns false, after the message, when the description is bad.
bool reloadDevices();
// The last error message of the description parser, empty when none.
std::string lastConfigError();

// ---- live objects ----
// Every object of the layer (COM objects, enumerators, samples, events,
// critical sections, task-memory blocks, BSTRs) counts its live instances
// under its class name.
std::map<std::string, long> liveObjects();
long liveObjectCount();  // the sum of liveObjects()
// Releases of an object whose count was already 0, and handles closed
// twice; always 0 in a sound program.
long overReleases();

// ---- call trace ----
// Calls the library makes into the layer, recorded as "Interface::Method"
// with their main arguments, for example "IAMCrossbar::Route(0,1)",
// "ISampleGrabber::SetBufferSamples(1)", "IMediaControl::Run".
void traceStart();
std::vector<std::string> traceStop();
std::vector<std::string> traceSnapshot();

// ---- virtual device frames ----
// The sequence number of the frame a virtual device delivered, read back
// from an RGB24 frame in the framework's layout (bottom row first, rows
// padded to 4 bytes when padded is true). -1 when the frame carries none
// or is torn (parts of it disagree).
long frameSequence(const unsigned char* rgb24, int width, int height, bool padded);

}  // namespace mediafw

#endif
