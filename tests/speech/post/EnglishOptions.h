#pragma once

#include "speech/post/TextPostProcessor.h"

#include <cstdlib>
#include <string>

namespace tolvin::speech::test {

// Options as the dictation controller sends them (English pass on, words of 5 bytes or more,
// distance 2), with the en_US dictionary the build ships in bin/dictionaries.
inline TextPostProcessorOptions controllerOptions()
{
    const char* bin = std::getenv("TOLVIN_TEST_BIN_DIR");
    const std::string dir = std::string(bin != nullptr ? bin : "") + "/dictionaries/";
    TextPostProcessorOptions options;
    options.spellcheckEnglish = true;
    options.spellcheck.affPath = dir + "en_US.aff";
    options.spellcheck.dicPath = dir + "en_US.dic";
    options.spellcheck.minLen = 5;
    options.spellcheck.maxDist = 2;
    return options;
}

} // namespace tolvin::speech::test
