// A scripted stand-in for the program's generator: ran1() returns the given values in order, so a
// test decides every draw of a routine and sees how many it made. With no script left it returns
// a fallback value (a failure when none was given); in counting mode it returns reproducible
// uniform values of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "run/random.h"

namespace grelvantor::testing {

class ScriptedRandom {
 public:
  explicit ScriptedRandom(std::vector<double> script, double fallback = -1.0)
      : state_(std::make_shared<State>()) {
    state_->script = std::move(script);
    state_->fallback = fallback;
    install();
  }
  // Counting mode: uniform values from a fixed seed, every draw counted.
  static ScriptedRandom counting(uint32_t seed) {
    ScriptedRandom r({}, 0.5);
    r.state_->counting = true;
    r.state_->engine.seed(seed);
    return r;
  }
  ScriptedRandom(ScriptedRandom&& other) noexcept : state_(std::move(other.state_)) { install(); }
  ScriptedRandom(const ScriptedRandom&) = delete;
  ScriptedRandom& operator=(const ScriptedRandom&) = delete;
  ~ScriptedRandom() {
    if (state_) set_ran1_override({});
  }
  int64_t draws() const { return state_->draws; }
  // Values of the script not yet drawn.
  int64_t left() const {
    return static_cast<int64_t>(state_->script.size()) - state_->draws;
  }

 private:
  struct State {
    std::vector<double> script;
    double fallback = -1.0;
    int64_t draws = 0;
    bool counting = false;
    std::mt19937 engine;
  };
  void install() {
    std::shared_ptr<State> s = state_;
    set_ran1_override([s]() {
      const int64_t index = s->draws++;
      if (s->counting) {
        // (0, 1]: never 0, as the program's generator.
        return 1.0 - std::uniform_real_distribution<double>(0.0, 1.0)(s->engine);
      }
      if (index < static_cast<int64_t>(s->script.size())) return s->script[static_cast<size_t>(index)];
      if (s->fallback < 0.0) {
        ADD_FAILURE() << "draw " << index + 1 << " was not scripted";
        return 0.5;
      }
      return s->fallback;
    });
  }
  std::shared_ptr<State> state_;
};

}  // namespace grelvantor::testing
