// The conf.<set>.<name> settings given to a program, checked against the
// parameters its components have bound: a parameter that no component has, or a
// value that its parameter's conversion does not take, is refused with one line;
// a value that the conversion reads only in part is taken with one warning.
#pragma once

#include <string>
#include <vector>

namespace RTC {

class RTObject_impl;

// Checks the given values of the parameters that component has bound (call it
// after onInitialize, before the values are applied).  False with one line for the
// first value that does not convert; a value read in part gets one warning on the
// component's log.
bool checkGivenValues(RTObject_impl& component, std::string& error);

// False with one line for the first given conf key whose parameter none of the
// components has.
bool checkGivenParameters(const std::vector<RTObject_impl*>& components, std::string& error);

// The warning for a value that the conversion reads only in part.
std::string readInPartWarning(const std::string& name, const std::string& setId,
                              const std::string& text, const std::string& taken);

}  // namespace RTC
