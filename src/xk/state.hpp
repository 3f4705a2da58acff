// Process-wide switches and per-file flags of the engine. Files are analysed
// one after another, so plain values serve; the driver resets the per-file
// flags at the start of every file.
#pragma once

namespace xk {

extern bool showSummaryLine;     // set by Tags(), never reset
extern bool returnStrings;       // set by XkStrings(), never reset
extern bool markerSectionFound;  // per file, starts off
extern bool lowCharacteristics;  // per file, starts off
extern bool certCheck;           // per file, starts on
extern bool pdfMode;             // per model step

// Errors that the engine deliberately drops; kept as one named sink so that
// every ignored error is visible at its call.
template <typename E>
inline void check(const E&) {}

}  // namespace xk
