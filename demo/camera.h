// The demo's camera: on the plane z = 0 one unit is one window pixel, with
// (0, 0) at the window's lower-left corner and y growing upward.
#ifndef DEMO_CAMERA_H
#define DEMO_CAMERA_H

// Reads the current window's size and sets the camera for it. The window's
// OpenGL context must be current.
void setupPixelCamera();

// The camera for a window of the given size in pixels: a perspective with a
// vertical field of view of 60 degrees, seen from the distance at which the
// window's height fills it, put into the projection matrix; the model-view
// matrix is reset. A window without area (minimised) is treated as 1 x 1.
void setupPixelCameraFor(int width, int height);

#endif
