// Growth of the log tables: the likelihood looks up logarithms of small integer counts instead of
// computing them. Tables only grow, and an entry once written never changes.
#include <cmath>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_options.h"
#include "likelihood/kernels.h"
#include "likelihood/likelihood_internal.h"

namespace grelvantor {

namespace {

constexpr int64_t kMode1Limit = 4500000;
constexpr int64_t kMode2Limit = 9000000;

// Headroom of a growth: at least 100 entries and 1 % of the need (the product in single
// precision, rounded half away from zero).
int64_t with_headroom(int64_t need) {
  const int64_t one_percent = std::lround(static_cast<float>(need) * 0.01f);
  return need + std::max<int64_t>(100, one_percent);
}

// Extends table to (0:hi), filling the new entries from fill(i).
template <typename Fill>
void extend(Array1<double>& table, int64_t hi, Fill fill) {
  if (!table.allocated()) table.resize(0, -1);
  const int64_t old_hi = table.hi();
  if (hi <= old_hi) return;
  table.grow(hi);
  for (int64_t i = old_hi + 1; i <= hi; ++i) table(i) = fill(i);
}

}  // namespace

bool two_allele_data() {
  return options.AllSNP == 1 || (genotypes.maxnumallele == 2 && genotypes.minnumallele == 2);
}

TableGrowth grow_log_tables(int64_t m) {
  TableGrowth out;
  const int64_t maxna = std::max<int32_t>(1, genotypes.maxnumallele);
  const bool mode1 = two_allele_data() && options.FrePrior == 1;
  int64_t need = -1;  // -1: no table growth in this call
  if (mode1) {
    if ((2147483647 - maxna) / maxna > 2 * m) {
      const int64_t v = maxna * (2 * m + 1) + 9;
      if (v < kMode1Limit) {
        out.U = true;
        need = v;
      }
    }
  } else {
    int64_t v = -1;
    if (options.FrePrior == 2) {
      if (2 * m <= 21474835) v = 100 * 2 * m + 100;
    } else if (2147483647.0 / static_cast<double>(maxna) >= static_cast<double>(2 * m)) {
      v = maxna * 2 * m;
    }
    if (v >= 0 && v < kMode2Limit) need = v;
  }
  ClusterAlleleModel& cm = clusters;
  if (need >= 0 && (!cm.logn1.allocated() || cm.logn1.hi() < need)) {
    const int64_t u1 = with_headroom(need);
    extend(cm.logn1, u1, [](int64_t i) { return std::log(static_cast<double>(i) + 1.0); });
    extend(cm.logn4, u1 / 2, [](int64_t i) { return std::log(2.0 * static_cast<double>(i) + 1.0); });
    if (mode1) {
      extend(cm.logn3, u1, [&cm](int64_t i) {
        return (cm.logn1(i) + kLn2) * (static_cast<double>(i) + 1.0);
      });
      const int64_t u2 = with_headroom(2 * m + 6);
      extend(cm.logn2, u2, [](int64_t i) {
        return (static_cast<double>(i) + 0.5) * std::log(2.0 * static_cast<double>(i) + 1.0);
      });
    }
  }
  out.L = cm.logn1.allocated() ? cm.logn1.hi() : 0;
  return out;
}

}  // namespace grelvantor
