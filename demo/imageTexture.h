// One OpenGL 2D texture of fixed size. Images up to that size are uploaded
// into its corner at texel (0, 0) and drawn as a quad that shows only the
// part holding the last image.
#ifndef DEMO_IMAGETEXTURE_H
#define DEMO_IMAGETEXTURE_H

#include <GL/gl.h>

class imageTexture {
 public:
  imageTexture(int width, int height, int internalFormat);
  // Frees the name array and the texture; the context must still be current.
  ~imageTexture();
  imageTexture(const imageTexture&) = delete;
  imageTexture& operator=(const imageTexture&) = delete;

  // Uploads width x height pixels of the given GL format (one unsigned byte a
  // component, rows packed without gaps, first row to texel row 0). Refuses,
  // with a console line, an image larger than the storage.
  void loadData(const unsigned char* pixels, int width, int height, int format);
  // Draws the filled part of the texture on the rectangle (x, y, width, height).
  void draw(int x, int y, int width, int height);

  float extentS;  // share of allocWidth that the last image covers
  float extentT;  // share of allocHeight that the last image covers
  int allocWidth;
  int allocHeight;
  GLuint* textureNames;  // one name, from glGenTextures
};

#endif
