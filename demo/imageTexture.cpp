#include "imageTexture.h"

#include <cstdio>

imageTexture::imageTexture(int width, int height, int internalFormat) {
  allocWidth = width;
  allocHeight = height;
  extentT = 1.0f;
  extentS = 1.0f;

  textureNames = new GLuint[1];
  glGenTextures(1, textureNames);

  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, textureNames[0]);
  // Storage only: no data, so the source format plays no part.
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
               nullptr);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<float>(GL_CLAMP));
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<float>(GL_CLAMP));
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(GL_LINEAR));
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<float>(GL_LINEAR));
  // Environment state, not texture state: texels replace the fragment colour.
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<float>(GL_REPLACE));
  glDisable(GL_TEXTURE_2D);
}

imageTexture::~imageTexture() {
  glDeleteTextures(1, textureNames);
  delete[] textureNames;
}

void imageTexture::loadData(const unsigned char* pixels, int width, int height, int format) {
  if (width > allocWidth || height > allocHeight) {
    printf("image data too big - bailing \n");
    return;
  }

  extentS = static_cast<float>(static_cast<double>(width) / allocWidth);
  extentT = static_cast<float>(static_cast<double>(height) / allocHeight);

  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, textureNames[0]);
  // The frames are packed rows of 3 bytes a pixel; with the default alignment
  // of 4, a width whose row is not a multiple of 4 bytes would make GL read
  // past the frame. Read byte-aligned rows, then put the setting back.
  GLint savedAlignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &savedAlignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, savedAlignment);
  glDisable(GL_TEXTURE_2D);
}

void imageTexture::draw(int x, int y, int width, int height) {
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, textureNames[0]);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex3f(static_cast<float>(x), static_cast<float>(y), 0.0f);
  glTexCoord2f(extentS, 0);
  glVertex3f(static_cast<float>(x + width), static_cast<float>(y), 0.0f);
  glTexCoord2f(extentS, extentT);
  glVertex3f(static_cast<float>(x + width), static_cast<float>(y + height), 0.0f);
  glTexCoord2f(0, extentT);
  glVertex3f(static_cast<float>(x), static_cast<float>(y + height), 0.0f);
  glEnd();
  glDisable(GL_TEXTURE_2D);
}
