// The 3270 capture program tessike as the capture shell runs it: its
// document template, About box, status panes (59143 the LU state, 59144
// the last host event), document (CPorvikDoc, the capture document as it
// stands) and view (CPorvikView).
#pragma once
#include "capture_frame.h"

const CaptureProgram& TessikeProgram();
