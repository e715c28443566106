#pragma once
// A main-window stand-in that remembers every message dispatched to it.
#include <vector>

#include "Forms.h"

class TCountingForm : public TForm {
 public:
  TCountingForm() = default;
  void Dispatch(TMessage& m) override { Received.push_back(m); }
  // wParams of the WM_ISP_PROGRESS messages received so far, in order.
  std::vector<int> Progress() const {
    std::vector<int> out;
    for (const TMessage& m : Received)
      if (m.Msg == WM_ISP_PROGRESS) out.push_back(static_cast<int>(m.WParam));
    return out;
  }
  std::vector<TMessage> Received;
};
