// The model tables of the range coder, for inspection by tests; coding code
// goes through GLZAmodel.h only.
#pragma once
#include <cstdint>

namespace glza {

extern uint16_t FreqSymType[4][4];
extern uint16_t FreqMtfQueueNum[2][14];
extern uint16_t RangeScaleMtfQueueNum[2];
extern uint16_t FreqMtfQueuePos[2][14][64];
extern uint16_t RangeScaleMtfQueuePos[2][14];
extern uint16_t FreqMtfgQueuePos[2][256];
extern uint16_t RangeScaleMtfgQueuePos[2];
extern uint16_t FreqSID[2][16];
extern uint16_t RangeScaleSID[2];
extern uint16_t FreqINST[2][16][38];
extern uint16_t RangeScaleINST[2][16];
extern uint8_t FreqERG[3];
extern uint8_t RangeScaleERG[3];
extern uint8_t FreqWordTag;
extern uint8_t RangeScaleWordTag;
extern uint16_t FreqFirstChar[4][256][256];
extern uint16_t RangeScaleFirstChar[4][256];
extern uint8_t SymbolFirstChar[4][256][256];
extern uint16_t FreqFirstCharBinary[256][256];
extern uint16_t RangeScaleFirstCharSection[256][7];

}  // namespace glza
