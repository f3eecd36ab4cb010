// Test support for the 3270 formatter: an order-entry host screen and the
// screen-format file that shows it as two 8 x 20 pages (item and quantity
// on the first, a note on the second).
#pragma once
#include <string>

// Item (row 3, 10 cells from column 11), quantity (row 4, 5 cells, numeric)
// and note (row 5, 19 cells); the scenario adds the cursor.
constexpr const char* kOrder =
    "ew C3 sba 1,1 sf 60 \"ORDER ENTRY\" sba 3,1 sf 60 \"ITEM\" sba 3,10 sf 40 sba 3,21 sf 60 "
    "sba 4,1 sf 60 \"QTY\" sba 4,10 sf 50 sba 4,16 sf 60 sba 5,1 sf 60 \"NOTE\" sba 5,10 sf 40 sba 5,30 sf 60 ";

// Page keys: key 2 (pf3) and 29 (enter) transmit, 6 (pf7) pages up, 7 (pf8)
// pages down.
inline std::string page_keys() {
  std::string s = "pky=";
  for (int i = 0; i < 32; ++i) s += std::to_string(i == 2 || i == 29 ? 1 : i == 6 ? 2 : i == 7 ? 3 : 0) + ",";
  return s + "\n";
}

inline std::string order_format() {
  return "VE=300;\nAD=0,1,0,0,8,20;\n"
         "SD=1,2,0;\n"
         "id=2,0,0,1,0,0,11,ORDER ENTRY;\n"
         "pg=2,4,0,0;\n" + page_keys() +
         "hfd=1,2,10,0,0,10,~;\n"
         "hfd=1,3,10,0,0,5,~;\n"
         "tfd=2,0,0,255,0,5,Item:;\n"
         "tfd=17,1,0,0,0,10,~;\n"
         "tfd=2,2,0,255,0,4,Qty:;\n"
         "tfd=17,3,0,1,0,5,~;\n"
         "pg=1,2,0,0;\n" + page_keys() +
         "hfd=1,4,10,0,0,19,~;\n"
         "tfd=2,0,0,255,0,5,Note:;\n"
         "tfd=17,1,0,0,0,19,~;\n";
}
