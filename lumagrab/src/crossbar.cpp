// Crossbar routing: an analog card's crossbar is switched to the input of
// the requested physical type; webcams have none and are left alone.
#include "internal.h"

// Unknown codes give -1, which equals none of the connector types, so a search for it matches no
// crossbar pin.
int connectionTypeForCode(int code) {
  switch (code) {
    case CONN_COMPOSITE:
      return PhysConn_Video_Composite;
    case CONN_SVIDEO:
      return PhysConn_Video_SVideo;
    case CONN_TUNER:
      return PhysConn_Video_Tuner;
    case CONN_USB:
      return PhysConn_Video_USB;
    case CONN_1394:
      return PhysConn_Video_1394;
    default:
      return -1;
  }
}

// Each suffix ends in a newline because the text printed before it has none.
const char* connectionSuffix(long physicalType) {
  switch (physicalType) {
    case PhysConn_Video_Composite:
      return " - Composite\n";
    case PhysConn_Video_SVideo:
      return " - S-Video\n";
    case PhysConn_Video_Tuner:
      return " - Tuner\n";
    case PhysConn_Video_USB:
      return " - USB\n";
    case PhysConn_Video_1394:
      return " - Firewire\n";
    default:
      return "";
  }
}

HRESULT lumaGrab::routeCrossbar(ICaptureGraphBuilder2** ppBuilder, IBaseFilter** ppSource, long physicalType,
                                GUID pinCategory) {
  ICaptureGraphBuilder2* builder = *ppBuilder;
  IBaseFilter* source = *ppSource;

  IAMCrossbar* crossbar = nullptr;
  // This first search, upstream of the source filter, only answers whether a crossbar exists at
  // all.
  HRESULT hr = builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, source, IID_IAMCrossbar,
                                      reinterpret_cast<void**>(&crossbar));
  if (FAILED(hr) || !crossbar) {
    if (crossbar) crossbar->Release();
    LG_LOG("SETUP: You are a webcam or snazzy firewire cam! No Crossbar needed\n");
    // A lookup that succeeds but hands back no pointer becomes E_NOINTERFACE, so the caller
    // doesn't take it for success.
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  LG_LOG("SETUP: You are not a webcam! Setting Crossbar\n");
  // The probe's reference is given back here because the same variable receives the next lookup's
  // result.
  crossbar->Release();
  crossbar = nullptr;

  // The interface is looked up again through the requested pin category, first as interleaved
  // audio and video, then as plain video.
  hr = builder->FindInterface(&pinCategory, &MEDIATYPE_Interleaved, source, IID_IAMCrossbar,
                              reinterpret_cast<void**>(&crossbar));
  if (hr != S_OK) {
    if (crossbar) crossbar->Release();
    crossbar = nullptr;
    hr = builder->FindInterface(&pinCategory, &MEDIATYPE_Video, source, IID_IAMCrossbar,
                                reinterpret_cast<void**>(&crossbar));
  }
  if (FAILED(hr) || !crossbar) {
    // Found upstream but not through the pin category: nothing to route.
    if (crossbar) crossbar->Release();
    LG_LOG("SETUP: Didn't find specified Physical Connection type. Using Defualt. \n");
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }

  LONG outputs = 0, inputs = 0;
  hr = crossbar->get_PinCounts(&outputs, &inputs);
  // With both counts at zero the search below doesn't run, so no route is changed.
  if (FAILED(hr)) outputs = inputs = 0;

  LONG chosen = -1;
  for (LONG i = 0; i < inputs; i++) {
    LONG related = 0, type = 0;
    // TRUE asks about input pins. With inputs tuner, S-Video, composite and a composite request,
    // the loop stops with chosen = 2.
    hr = crossbar->get_CrossbarPinInfo(TRUE, i, &related, &type);
    if (SUCCEEDED(hr) && type == physicalType) {
      LG_LOG("SETUP: Found Physical Interface");
      LG_LOG("%s", connectionSuffix(physicalType));
      chosen = i;
      break;
    }
  }

  if (chosen >= 0) {
    // Route to the video decoder output: output pin 0 normally; when pin 0
    // is something else, the first output that is the decoder.
    LONG output = 0;
    // If output 0 is an audio decoder and output 1 the video decoder, output becomes 1 and the
    // call below is Route(1, 2) for the input example above. If no output reports itself as the
    // video decoder, pin 0 is kept.
    if (outputs > 0) {
      LONG related = 0, type = 0;
      hr = crossbar->get_CrossbarPinInfo(FALSE, 0, &related, &type);
      if (SUCCEEDED(hr) && type != PhysConn_Video_VideoDecoder) {
        for (LONG o = 1; o < outputs; o++) {
          LONG rel = 0, t = 0;
          if (SUCCEEDED(crossbar->get_CrossbarPinInfo(FALSE, o, &rel, &t)) && t == PhysConn_Video_VideoDecoder) {
            output = o;
            break;
          }
        }
      }
    }
    crossbar->Route(output, chosen);
  } else {
    LG_LOG("SETUP: Didn't find specified Physical Connection type. Using Defualt. \n");
  }

  crossbar->Release();
  return hr;
}
