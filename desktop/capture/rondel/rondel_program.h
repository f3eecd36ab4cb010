// The 5250 capture program rondel as the capture shell runs it: its
// document template, About box, status panes (the shell's five), document
// (CRondelDoc, the capture document as it stands), view (CRondelView) and
// the View menu's "Special &Keys..." (32774).
#pragma once
#include "capture_frame.h"

const CaptureProgram& RondelProgram();
