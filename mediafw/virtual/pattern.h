// mediafw: the test picture of the virtual capture devices.
//
// renderPattern draws into a top-down packed R,G,B image (width*3 bytes a
// row); the device then hands it to FrameEncoder (core/convert.h) to get its
// pin's format.
//
// "bars": vertical colour bars that move 2 pixels to the left per frame
// over the upper seven eighths, a ramp of half-saturated colours moving with
// them in the lower eighth, plus the frame's sequence number drawn as three bands of black and white
// cells (near the top, in the middle and near the bottom), which
// mediafw::frameSequence (mediafw/testing.h) reads back from a converted
// frame. The input index picks the bar set (0: colour bars, 1: grey steps,
// 2: colour bars in reverse order, 3: 75% colour bars; 4 and up: those sets
// again, mixed with a tint that changes every four inputs), so a routed
// crossbar input is visible. Frames smaller than 64x48 carry no number.
//
// "solid": every pixel is the given colour; with neutral picture controls it
// is exact, so an RGB24 device delivers exactly those bytes.
//
// The picture controls apply to the bars and to the solid colour, not to
// the number cells (so the number stays readable at any setting).
#ifndef MEDIAFW_VIRTUAL_PATTERN_H
#define MEDIAFW_VIRTUAL_PATTERN_H

#include <mediafw/dshow.h>

#include <cstddef>
#include <cstdint>

namespace mediafw {

enum class PatternKind { Bars, Solid };

// "bars" / "solid" (ignoring case); false for any other name.
bool patternFromName(const char* name, PatternKind* kind);
const char* patternName(PatternKind kind);

// Picture controls, with the framework's property numbers
// (VideoProcAmp_Brightness, _Contrast, _Hue, _Saturation, _Gain).
//   brightness -100..100 (0)     added to luma, in 1/100 of full scale
//   contrast      0..200 (100)   luma scale around mid grey, in percent
//   hue        -180..180 (0)     chroma rotation in degrees
//   saturation    0..200 (100)   chroma scale in percent
//   gain          0..200 (100)   RGB scale in percent
struct PictureControls {
  int brightness = 0;
  int contrast = 100;
  int hue = 0;
  int saturation = 100;
  int gain = 100;
  bool isNeutral() const {
    return brightness == 0 && contrast == 100 && hue == 0 && saturation == 100 && gain == 100;
  }
};

// The range of a picture control given as a VideoProcAmpProperty value.
// False (outputs untouched) for the properties the devices do not offer.
bool pictureControlRange(long property, long* minValue, long* maxValue, long* step, long* defaultValue);
// Reads / sets one control by property number; set clamps to the range.
// False for a property the devices do not offer.
bool getPictureControl(const PictureControls& controls, long property, long* value);
bool setPictureControl(PictureControls& controls, long property, long value);

struct PatternSpec {
  PatternKind kind = PatternKind::Bars;
  uint8_t solidR = 0, solidG = 0, solidB = 0;  // the colour of "solid"
  int input = 0;                                // the routed input index
  PictureControls controls;
};

// Bytes renderPattern writes: width * height * 3.
inline size_t patternBytes(int width, int height) { return static_cast<size_t>(width) * height * 3; }

// Draws frame number `sequence` (taken modulo 2^24) into rgb, which holds
// patternBytes(width, height). Does nothing for a size <= 0.
void renderPattern(const PatternSpec& spec, long sequence, int width, int height, uint8_t* rgb);

// The largest sequence number the cells carry; numbers wrap after it.
constexpr long kMaxFrameSequence = (1L << 24) - 1;

}  // namespace mediafw

#endif
