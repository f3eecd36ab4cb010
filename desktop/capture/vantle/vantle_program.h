// The VT and HP capture program vantle as the capture shell runs it: its
// document template, About box, document (CVantleDoc, the capture document
// as it stands) and view (CVantleView); no status panes of its own.
#pragma once
#include "capture_frame.h"

const CaptureProgram& VantleProgram();
