#pragma once
// winsim: the wave format tags and the extensible wave format of the multimedia registration
// header, written from their documented values.
#include "guiddef.h"
#include "mmsystem.h"

#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// Byte-packed, as on Windows: 40 bytes.
#pragma pack(push, 1)
typedef struct
{
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
} WAVEFORMATEXTENSIBLE, *PWAVEFORMATEXTENSIBLE;
#pragma pack(pop)
