// mediafw: the virtual devices' test picture, and reading its frame number
// back (mediafw::frameSequence, declared in mediafw/testing.h).
//
// The number travels as three bands of 16 x 2 square cells, black for 0 and
// white for 1: 24 bits of the number followed by an 8-bit check of them,
// most significant bit first, row by row. Cells are at least 4 pixels wide
// and start on 8-pixel boundaries, so 4:2:0 / 4:1:1 chroma and JPEG blocks do
// not blur them beyond reading; the reader takes the mean luma of the middle
// of each cell and refuses anything that is not clearly black or white.
#include "virtual/pattern.h"

#include <mediafw/testing.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

namespace mediafw {

namespace {

constexpr int kCellCols = 16;
constexpr int kCellRows = 2;
constexpr int kBands = 3;
constexpr int kBlackBelow = 80;   // mean luma under this reads as 0
constexpr int kWhiteAbove = 175;  // and above this as 1

struct CodeGeometry {
  int cell;  // cell side in pixels
  int x0;
  int y[kBands];
};

// Where the cells of a w x h frame go; false when the frame is too small.
bool codeGeometry(int w, int h, CodeGeometry* g) {
  if (w <= 0 || h <= 0) return false;
  const int cell = std::max(4, std::min(w / 40, h / 30) & ~3);
  const int bandH = cell * kCellRows;
  const int gridW = cell * kCellCols;
  if (gridW > w) return false;
  g->cell = cell;
  g->x0 = ((w - gridW) / 2) & ~7;
  g->y[0] = (h / 12) & ~7;
  g->y[1] = ((h - bandH) / 2) & ~7;
  g->y[2] = (h - h / 12 - bandH) & ~7;
  return g->y[0] >= 0 && g->y[0] + bandH <= g->y[1] && g->y[1] + bandH <= g->y[2] && g->y[2] + bandH <= h;
}

uint8_t check8(uint32_t value24) {
  uint8_t crc = 0xA5;
  for (int i = 2; i >= 0; --i) {
    crc ^= static_cast<uint8_t>(value24 >> (8 * i));
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

uint32_t codeWord(long sequence) {
  const uint32_t v = static_cast<uint32_t>(sequence) & static_cast<uint32_t>(kMaxFrameSequence);
  return (v << 8) | check8(v);
}

struct Rgb {
  uint8_t r, g, b;
};

uint8_t clampByte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// Applies the picture controls to one colour (identity when neutral).
Rgb adjust(Rgb c, const PictureControls& pc) {
  if (pc.isNeutral()) return c;
  const double r = c.r, g = c.g, b = c.b;
  double y = 0.299 * r + 0.587 * g + 0.114 * b;
  double cb = (b - y) * 0.564, cr = (r - y) * 0.713;
  y = (y - 128.0) * pc.contrast / 100.0 + 128.0 + pc.brightness * 255.0 / 100.0;
  const double a = pc.hue * 3.14159265358979323846 / 180.0;
  const double s = pc.saturation / 100.0;
  const double cb2 = (cb * std::cos(a) - cr * std::sin(a)) * s;
  const double cr2 = (cb * std::sin(a) + cr * std::cos(a)) * s;
  const double gain = pc.gain / 100.0;
  return Rgb{clampByte((y + 1.403 * cr2) * gain), clampByte((y - 0.344 * cb2 - 0.714 * cr2) * gain),
             clampByte((y + 1.773 * cb2) * gain)};
}

constexpr int kBarCount = 8;
const Rgb kBarSets[4][kBarCount] = {
    {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0}},
    {{255, 255, 255}, {219, 219, 219}, {182, 182, 182}, {146, 146, 146}, {109, 109, 109}, {73, 73, 73},
     {36, 36, 36}, {0, 0, 0}},
    {{0, 0, 0}, {0, 0, 255}, {255, 0, 0}, {255, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 255, 0}, {255, 255, 255}},
    {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0}, {191, 0, 191}, {191, 0, 0}, {0, 0, 191}, {0, 0, 0}},
};

// Inputs 4 and up: the bar set of input % 4, mixed a quarter of the way
// towards a tint that turns 45 degrees around the colour circle per round.
Rgb tintForInput(Rgb c, int input) {
  const int round = input / 4;
  if (round == 0) return c;
  const double a = (round * 45 % 360) * 3.14159265358979323846 / 180.0;
  const double tr = 128 + 127 * std::cos(a), tg = 128 + 127 * std::cos(a - 2.0944), tb = 128 + 127 * std::cos(a + 2.0944);
  return Rgb{clampByte(0.75 * c.r + 0.25 * tr), clampByte(0.75 * c.g + 0.25 * tg), clampByte(0.75 * c.b + 0.25 * tb)};
}

void fillRect(uint8_t* rgb, int w, int x0, int y0, int cw, int ch, Rgb c) {
  for (int y = y0; y < y0 + ch; ++y) {
    uint8_t* p = rgb + (static_cast<size_t>(y) * w + x0) * 3;
    for (int x = 0; x < cw; ++x, p += 3) {
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

}  // namespace

bool patternFromName(const char* name, PatternKind* kind) {
  if (!name || !kind) return false;
  std::string n;
  for (const char* p = name; *p; ++p) n += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  if (n == "bars") {
    *kind = PatternKind::Bars;
    return true;
  }
  if (n == "solid") {
    *kind = PatternKind::Solid;
    return true;
  }
  return false;
}

const char* patternName(PatternKind kind) { return kind == PatternKind::Solid ? "solid" : "bars"; }

namespace {
struct ControlInfo {
  long property;
  int PictureControls::*member;
  long minValue, maxValue, defaultValue;
};
const ControlInfo kControls[] = {
    {VideoProcAmp_Brightness, &PictureControls::brightness, -100, 100, 0},
    {VideoProcAmp_Contrast, &PictureControls::contrast, 0, 200, 100},
    {VideoProcAmp_Hue, &PictureControls::hue, -180, 180, 0},
    {VideoProcAmp_Saturation, &PictureControls::saturation, 0, 200, 100},
    {VideoProcAmp_Gain, &PictureControls::gain, 0, 200, 100},
};
const ControlInfo* controlOf(long property) {
  for (const ControlInfo& c : kControls)
    if (c.property == property) return &c;
  return nullptr;
}
}  // namespace

bool pictureControlRange(long property, long* minValue, long* maxValue, long* step, long* defaultValue) {
  const ControlInfo* c = controlOf(property);
  if (!c) return false;
  if (minValue) *minValue = c->minValue;
  if (maxValue) *maxValue = c->maxValue;
  if (step) *step = 1;
  if (defaultValue) *defaultValue = c->defaultValue;
  return true;
}

bool getPictureControl(const PictureControls& controls, long property, long* value) {
  const ControlInfo* c = controlOf(property);
  if (!c || !value) return false;
  *value = controls.*(c->member);
  return true;
}

bool setPictureControl(PictureControls& controls, long property, long value) {
  const ControlInfo* c = controlOf(property);
  if (!c) return false;
  controls.*(c->member) = static_cast<int>(std::clamp(value, c->minValue, c->maxValue));
  return true;
}

void renderPattern(const PatternSpec& spec, long sequence, int w, int h, uint8_t* rgb) {
  if (!rgb || w <= 0 || h <= 0) return;
  const size_t rowBytes = static_cast<size_t>(w) * 3;

  if (spec.kind == PatternKind::Solid) {
    const Rgb c = adjust(Rgb{spec.solidR, spec.solidG, spec.solidB}, spec.controls);
    fillRect(rgb, w, 0, 0, w, 1, c);
    for (int y = 1; y < h; ++y) std::memcpy(rgb + y * rowBytes, rgb, rowBytes);
    return;
  }

  // One row of bars, shifted 2 pixels per frame, copied down the picture.
  const int input = spec.input < 0 ? -spec.input : spec.input;
  Rgb palette[kBarCount];
  for (int i = 0; i < kBarCount; ++i) palette[i] = adjust(tintForInput(kBarSets[input % 4][i], input), spec.controls);
  const int barW = std::max(1, (w + kBarCount - 1) / kBarCount);
  const long period = static_cast<long>(barW) * kBarCount;
  const long seq = sequence & kMaxFrameSequence;
  const int offset = static_cast<int>((seq * 2) % period);
  for (int x = 0; x < w; ++x) {
    const Rgb c = palette[((x + offset) / barW) % kBarCount];
    rgb[x * 3] = c.r;
    rgb[x * 3 + 1] = c.g;
    rgb[x * 3 + 2] = c.b;
  }
  const int stripY = h - h / 8;
  for (int y = 1; y < stripY; ++y) std::memcpy(rgb + y * rowBytes, rgb, rowBytes);

  // The lower eighth: a ramp around the colour circle at half saturation,
  // moving with the bars. Every bar set has pure greys or full colours that
  // some controls cannot change; this ramp shows every control on every input.
  if (stripY < h) {
    uint8_t* strip = rgb + static_cast<size_t>(stripY) * rowBytes;
    const int shift = static_cast<int>((seq * 2) % w);
    for (int x = 0; x < w; ++x) {
      const double a = 2 * 3.14159265358979323846 * ((x + shift) % w) / w;
      const Rgb c = adjust(Rgb{clampByte(128 + 64 * std::cos(a)), clampByte(128 + 64 * std::cos(a - 2.0944)),
                               clampByte(128 + 64 * std::cos(a + 2.0944))},
                           spec.controls);
      strip[x * 3] = c.r;
      strip[x * 3 + 1] = c.g;
      strip[x * 3 + 2] = c.b;
    }
    for (int y = stripY + 1; y < h; ++y) std::memcpy(rgb + y * rowBytes, strip, rowBytes);
  }

  CodeGeometry g;
  if (!codeGeometry(w, h, &g)) return;
  const uint32_t word = codeWord(sequence);
  for (int band = 0; band < kBands; ++band)
    for (int bit = 0; bit < kCellCols * kCellRows; ++bit) {
      const bool one = (word >> (31 - bit)) & 1u;
      const Rgb c = one ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
      fillRect(rgb, w, g.x0 + (bit % kCellCols) * g.cell, g.y[band] + (bit / kCellCols) * g.cell, g.cell, g.cell, c);
    }
}

long frameSequence(const unsigned char* rgb24, int w, int h, bool padded) {
  CodeGeometry g;
  if (!rgb24 || !codeGeometry(w, h, &g)) return -1;
  const size_t stride = padded ? ((static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3)) : static_cast<size_t>(w) * 3;
  const int margin = g.cell / 4;
  const int inner = g.cell - 2 * margin;
  long result = -1;
  for (int band = 0; band < kBands; ++band) {
    uint32_t word = 0;
    for (int bit = 0; bit < kCellCols * kCellRows; ++bit) {
      const int cx = g.x0 + (bit % kCellCols) * g.cell + margin;
      const int cy = g.y[band] + (bit / kCellCols) * g.cell + margin;
      long sum = 0;
      for (int y = cy; y < cy + inner; ++y) {
        // Rows are stored bottom row first.
        const unsigned char* p = rgb24 + static_cast<size_t>(h - 1 - y) * stride + static_cast<size_t>(cx) * 3;
        for (int x = 0; x < inner; ++x, p += 3) sum += (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
      }
      const long luma = sum / (static_cast<long>(inner) * inner);
      if (luma < kBlackBelow)
        word <<= 1;
      else if (luma > kWhiteAbove)
        word = (word << 1) | 1u;
      else
        return -1;
    }
    const uint32_t value = word >> 8;
    if (check8(value) != (word & 0xFFu)) return -1;
    if (band > 0 && static_cast<long>(value) != result) return -1;
    result = static_cast<long>(value);
  }
  return result;
}

}  // namespace mediafw
