#pragma once
// winsim: the data protection part of the CryptoAPI (dpapi.h holds the declarations).
#include "dpapi.h"
