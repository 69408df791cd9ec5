// The riser board's pins (smart I/O of the instrument) as functions on an open handle.
// Every pin command goes out without awaiting a reply and is followed by a 50 ms wait on
// the handle's clock. The functions swallow only serial-port failures (a setting function
// then returns false, a query 0); network failures go to the caller.
#pragma once

#include <QString>
#include <QVariantList>
#include <functional>

#include "kestrune/Device.h"
#include "kestrune/Reply.h"

namespace SmartboardV2 {

// Pin numbers of the board's named lines; pixel n (1-12) is pin n-1.
inline constexpr int PIN_EXTERNAL = 12;
inline constexpr int PIN_SMU_SWITCH = 13;
inline constexpr int PIN_LUX_SENSOR = 14;
inline constexpr int PIN_RISER_CONNECTED = 15;
// The wait after every pin and direction command, seconds.
inline constexpr double PIN_WAIT = 0.05;

// Directions of ports 0 and 1 to 0, all pixels off, BNC off, SMU switch 0 (16 commands).
bool Initialise(kestrune::Device& dev);
// "smartio set value pin <pixel-1> True|False".
bool Pixel(kestrune::Device& dev, int pixel, bool enable);
// Each entry read as a whole number (int, or text such as "3"); others are skipped.
bool PixelMultiple(kestrune::Device& dev, const QVariantList& pixels, bool enable);
bool ExternalBNC(kestrune::Device& dev, bool enable);
// smu_no 0 (SMU 1) or 1 (SMU 2): pin 13 gets the number itself, not True/False.
bool SwitchSMU(kestrune::Device& dev, int smu_no);
// The sensor supply is driven inverted: enabling sends "False".
bool LuxSensor(kestrune::Device& dev, bool enable);

// "smartio get rbid": the riser id; a bare number gives that number, an array its first
// element, a text its first character when that is a digit; anything else 0.
int getRiserType(kestrune::Device& dev);

// Reads the device-holder sense (pin 15) with the ports switched to direction 1 and back.
// Returns the formatted reply; a serial-port failure gives the number 0. Once `stopped`
// holds, the check goes no further than setting the ports back, and the reply is empty.
kestrune::Reply getRiserConnected(kestrune::Device& dev, const std::function<bool()>& stopped = {});
// True when a getRiserConnected reply means "no device holder": a number equal to 0.
bool noDeviceHolder(const kestrune::Reply& reply);

}  // namespace SmartboardV2
