/*
 * Maps one read or read pair by seeding, extending the seeds into hits and choosing between
 * candidate results, in plain, directional bisulphite or non-directional bisulphite mode.
 * Bisulphite modes convert the read in place through forward_codes and reverse_codes, keeping an
 * unconverted copy when a read must be converted both ways. The lists seeds_[0..7], candidates_,
 * halves_, paired_candidates_ and paired_halves_ are members reused and overwritten by every call.
 * The random generator is reseeded from the read index before any selection, so tie-break draws
 * depend only on that index.
 */
#include "fm/mapper/mapper.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fm/mapper/mapper_pacbio_seeder.h"
#include "fm/mapper/mapper_parameters.h"
#include "fm/mapper/mapper_sensitive_seeder.h"
#include "fm/mapper/mapper_standard_seeder.h"

namespace {

// Conversion tables over codes 0 to 5 (A, C, G, T, N, separator).
constexpr unsigned char kCtoT[6] = {0, 3, 2, 3, 4, 5};
constexpr unsigned char kGtoA[6] = {0, 1, 0, 3, 4, 5};
// Complement swaps A with T and C with G; N and separator map to themselves.
constexpr unsigned char kComplement[6] = {3, 2, 1, 0, 4, 5};

// Writes the converted read to forward_codes and its reverse complement to reverse_codes; codes 6
// and above pass through both unchanged. Each unconverted[i] is read before forward_codes[i] is
// written, which is what lets callers pass read->forward_codes as the source. Example with kCtoT:
// ACGT (0 1 2 3) gives forward 0 3 2 3 (ATGT) and reverse 0 1 0 3 (ACAT).
void convert(MapperRead *read, const unsigned char *unconverted, const unsigned char *table) {
  const uint32_t n = read->length;
  for (uint32_t i = 0; i < n; i++) {
    const unsigned char x = unconverted[i];
    const unsigned char t = x < 6 ? table[x] : x;
    read->forward_codes[i] = t;
    read->reverse_codes[n - 1 - i] = t < 6 ? kComplement[t] : t;
  }
}

// The longest seed of a list halved, rounded down.
uint32_t half_longest(const MapperSeeds *seeds) {
  // An empty list gives 0; a longest seed of 31 gives 15.5, truncated to 15.
  uint32_t longest = 0;
  for (const MapperSearch &s : seeds->seeds) longest = std::max(longest, s.length);
  return static_cast<uint32_t>(longest * 0.5);
}

}  // namespace

// All four paired candidates and both paired halves share random_ and the max_align limit.
// Sensitive mode uses the sensitive seeder for long reads too; otherwise long reads get the PacBio
// seeder.
Mapper::Mapper(MapperParameters *parameters)
    : parameters_(parameters),
      paired_candidates_{{&random_, parameters->max_align},
                         {&random_, parameters->max_align},
                         {&random_, parameters->max_align},
                         {&random_, parameters->max_align}},
      paired_halves_{{&random_, parameters->max_align}, {&random_, parameters->max_align}} {
  if (parameters->sensitive) {
    normal_seeder_ = new MapperSensitiveSeeder(parameters);
    long_seeder_ = new MapperSensitiveSeeder(parameters);
  } else {
    normal_seeder_ = new MapperStandardSeeder(parameters);
    long_seeder_ = new MapperPacbioSeeder(parameters);
  }
  full_extender_ = new MapperFullExtender(parameters);
  dropoff_extender_ = new MapperDropoffExtender(parameters);
  // The extenders walk the rows the seeding has just stepped through.
  full_extender_->use_step_cache(normal_seeder_->step_cache());
  // Only the normal seeder's step cache is shared, so extension after the long seeder does not get
  // rows from this cache.
  dropoff_extender_->use_step_cache(normal_seeder_->step_cache());
  // Only the first two lists are reserved; the other six grow on first use.
  seeds_[0].seeds.reserve(1000);
  seeds_[1].seeds.reserve(1000);
  // The mate converted G to A: mate 2 in the candidates of the first
  // conversion (C, D), mate 1 in those of the second (E, F).
  paired_candidates_[0].mate[1].ga_mark = true;
  paired_candidates_[1].mate[1].ga_mark = true;
  paired_candidates_[2].mate[0].ga_mark = true;
  paired_candidates_[3].mate[0].ga_mark = true;
}

// Frees the four objects created in the constructor.
Mapper::~Mapper() {
  delete normal_seeder_;
  delete long_seeder_;
  delete full_extender_;
  delete dropoff_extender_;
}

// Only prints; the process keeps running.
void Mapper::mapper_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// True means skip the read: shorter than min_seed_length or longer than max_read_length. The
// short-read warning is printed once for everything sharing these parameters, since only the first
// compare_exchange from false succeeds; long reads are skipped silently. Example with minimum 20:
// length 19 warns (first time) and skips, length 20 goes on.
bool Mapper::check_read_length(MapperRead *read) {
  MapperParameters &p = *parameters_;
  if (read->length < p.min_seed_length) {
    bool expected = false;
    if (p.short_read_warned.compare_exchange_strong(expected, true))
      mapper_error("Some reads of unsupported length <%u have been ignored.\n", p.min_seed_length);
    return true;
  }
  return read->length > p.max_read_length;
}

void Mapper::reseed_using_read_index(unsigned long long read_index) {
  // The OR with 1 makes the seed odd and so never zero.
  random_.reseed(random_state_mix64(read_index) | 1);
}

// PacBio reads take the long seeder, all others the normal one.
MapperSeeder *Mapper::seeder() const { return technology_ == kMapperReadPacbio ? long_seeder_ : normal_seeder_; }

void Mapper::seeder_run(MapperRead *read, MapperSeeds *seeds, unsigned strand_mask,
                        const std::vector<MapperIndex> &indexes) {
  seeder()->run(read, seeds, strand_mask, indexes);
}

// A forced extender overrides everything; otherwise PacBio reads and reads longer than
// normal_type_limit use the dropoff extender. Example with limit 500: 500 rows use the full
// extender, 501 the dropoff one.
MapperExtender *Mapper::extender_for(const MapperRead *read) {
  const MapperParameters &p = *parameters_;
  if (p.forced_extender == kExtenderFull) return full_extender_;
  if (p.forced_extender == kExtenderDropoff) return dropoff_extender_;
  if (technology_ == kMapperReadPacbio || read->length > p.normal_type_limit) return dropoff_extender_;
  return full_extender_;
}

void Mapper::extender_run(MapperRead *read, MapperSeeds *seeds, MapperResult *result) {
  extender_for(read)->run(read, seeds, result);
}

void Mapper::ct_transform(MapperRead *read, const unsigned char *unconverted) { convert(read, unconverted, kCtoT); }

void Mapper::ga_transform(MapperRead *read, const unsigned char *unconverted) { convert(read, unconverted, kGtoA); }

// Both lists are trimmed against one shared floor, half the longest seed of either. Example:
// longest 40 in a and 30 in b gives 20 for both.
void Mapper::reduce_bisulphite_seeds(unsigned read_length, MapperSeeds *a, MapperSeeds *b) {
  const uint32_t floor = std::max(half_longest(a), half_longest(b));
  MapperStandardSeeder::remove_short_seeds(a, read_length, floor, false);
  MapperStandardSeeder::remove_short_seeds(b, read_length, floor, false);
}

void Mapper::reduce_bisulphite_seeds(unsigned read_length, MapperSeeds *a, MapperSeeds *b, MapperSeeds *c,
                                     MapperSeeds *d) {
  // Same rule over four lists: the floor is half the longest seed among all of them.
  const uint32_t floor = std::max({half_longest(a), half_longest(b), half_longest(c), half_longest(d)});
  for (MapperSeeds *s : {a, b, c, d}) MapperStandardSeeder::remove_short_seeds(s, read_length, floor, false);
}

void Mapper::select_best_bisulphite_results(MapperResult *a, MapperResult *b, MapperResult *out, bool tie_break,
                                            MapperResult *c, MapperResult *d) {
  // An absent candidate becomes {0, 0}, whose zero hits never block the draw in select_best.
  const Candidate cc = c != nullptr ? candidate(c) : Candidate{0, 0};
  const Candidate dc = d != nullptr ? candidate(d) : Candidate{0, 0};
  select_best(a, b, out, tie_break, &cc, &dc);
}

// Clears out before reading a and b, so out must be neither of them. A side with no hits loses,
// the higher best_score wins, and an equal score keeps both unless the draw applies.
void Mapper::select_best(MapperResult *a, MapperResult *b, MapperResult *out, bool tie_break, const Candidate *c,
                         const Candidate *d) {
  out->clear();
  const uint64_t a_hits = a->hit_count(), b_hits = b->hit_count();
  if (a_hits == 0) {
    if (b_hits > 0) out->combine(b);
    return;
  }
  if (b_hits == 0) {
    out->combine(a);
    return;
  }
  if (a->best_score != b->best_score) {
    out->combine(a->best_score > b->best_score ? a : b);
    return;
  }
  // A candidate that scores no worse than a (as unsigned numbers) keeps the
  // tie open for the later selection; only a tie of single hits that no
  // other candidate matches is broken by a draw.
  auto below_a = [&](const Candidate *x) {
    return x->hits == 0 || static_cast<uint32_t>(x->best) < static_cast<uint32_t>(a->best_score);
  };
  if (tie_break && a_hits == 1 && b_hits == 1 && below_a(c) && below_a(d)) {
    out->combine(random_.draw_double() < 0.5 ? a : b);
    return;
  }
  out->combine(a);
  out->combine(b);
}

uint8_t Mapper::compute_mapping_quality(const MapperSeeds &seeds, const MapperResult &result) {
  // Only a single hit gets a quality; none or several give 0.
  if (result.hit_count() != 1) return 0;
  // The best seed: the first with the highest score.
  const MapperSearch *best = nullptr;
  for (const MapperSearch &s : seeds.seeds)
    if (s.score > 0 && (best == nullptr || s.score > best->score)) best = &s;
  const uint32_t alt = seeds.alt_hit_score;
  // No positive seed: 60 when no alternative hit was scored, else 0.
  if (best == nullptr) return alt == 0 ? 60 : 0;
  // w starts at 1 and shrinks by squared-score factors. Example: best 10, alternative 6 gives t =
  // 100 and w = (100 - 36) / 100 = 0.64, quality ceil(38.4) = 39. The alternative is capped at
  // best - 1 so this factor stays positive.
  const double t = static_cast<double>(best->score) * best->score;
  double w = 1.0;
  if (alt != 0) {
    const double v = std::min<double>(alt, best->score - 1);
    w = (t - v * v) / t;
  }
  const uint64_t m = best->offset, o = best->length;
  // Each seed overlapping the best seed's span [m, m + o) with a different offset and a different
  // length multiplies w by (t - score^2) / t.
  for (const MapperSearch &s : seeds.seeds) {
    const uint64_t end = static_cast<uint64_t>(s.offset) + s.length;
    if (end > m && s.offset < m + o && s.offset != m && s.length != o) {
      const double q = static_cast<double>(s.score) * s.score;
      w *= (t - q) / t;
    }
  }
  const double quality = std::ceil(60.0 * w);
  // The clamp holds the result in 0 to 60 whatever w ends at.
  return static_cast<uint8_t>(std::clamp(quality, 0.0, 60.0));
}

// Skipped reads leave an empty result. The bisulphite paths return their selection without mapping
// quality or the repeat filter.
void Mapper::single_run(MapperRead *read, MapperResult *result, unsigned long long read_index) {
  const MapperParameters &p = *parameters_;
  if (check_read_length(read)) {
    result->clear();
    return;
  }
  reseed_using_read_index(read_index);
  if (p.bisulphite) {
    if (p.non_directional)
      bisulphite_non_directional(read, result);
    else
      bisulphite_directional(read, result);
    return;
  }
  MapperSeeds &seeds = seeds_[0];
  seeds.clear();
  seeder_run(read, &seeds, p.strand_mask, p.main_set);
  result->clear();
  extender_run(read, &seeds, result);
  if (p.mapping_quality) result->mapping_quality = compute_mapping_quality(seeds, *result);
  // In ignore mode a read with more than max_align hits reports nothing.
  if (p.repeat_mode == kRepeatIgnore && result->hit_count() > p.max_align) result->clear();
}

// A directional library holds reads of the two original strands: the read
// C->T converted matches the C->T converted references as it is, and its
// reverse complement the G->A converted ones.
void Mapper::bisulphite_directional(MapperRead *read, MapperResult *result) {
  const MapperParameters &p = *parameters_;
  // Converts in place without keeping a copy, since this path needs only the C->T read; strand
  // mask 1 searches the main set, mask 2 the bisulphite set.
  ct_transform(read, read->forward_codes);
  seeds_[0].clear();
  seeds_[1].clear();
  seeder_run(read, &seeds_[0], 1, p.main_set);
  seeder_run(read, &seeds_[1], 2, p.bisulphite_set);
  reduce_bisulphite_seeds(read->length, &seeds_[0], &seeds_[1]);
  for (int k = 0; k < 2; k++) {
    candidates_[k].clear();
    extender_run(read, &seeds_[k], &candidates_[k]);
  }
  // No draw here: an equal best score keeps the hits of both.
  select_best_bisulphite_results(&candidates_[0], &candidates_[1], result, false, nullptr, nullptr);
}

// A non-directional library also holds the complements of the original
// strands, whose reads show G->A conversion: the read is mapped both ways
// and the four candidates are chosen between in two rounds.
void Mapper::bisulphite_non_directional(MapperRead *read, MapperResult *result) {
  const MapperParameters &p = *parameters_;
  const uint32_t n = read->length;
  // The copy is needed because every transform overwrites forward_codes.
  if (unconverted_.size() < n) unconverted_.resize(n);
  memcpy(unconverted_.data(), read->forward_codes, n);
  for (MapperSeeds &s : seeds_) s.clear();
  ct_transform(read, unconverted_.data());
  seeder_run(read, &seeds_[0], 1, p.main_set);
  seeder_run(read, &seeds_[1], 2, p.bisulphite_set);
  ga_transform(read, unconverted_.data());
  // Lists 0 and 1 hold the C->T seeds and lists 2 and 3 the G->A seeds; extension below must see
  // the read under the same conversion as its seeds, hence the repeated transforms.
  seeder_run(read, &seeds_[3], 2, p.main_set);
  seeder_run(read, &seeds_[2], 1, p.bisulphite_set);
  reduce_bisulphite_seeds(n, &seeds_[0], &seeds_[1], &seeds_[2], &seeds_[3]);
  // P and Q from the C->T read, R and S from the G->A read.
  ct_transform(read, unconverted_.data());
  for (int k = 0; k < 2; k++) {
    candidates_[k].clear();
    extender_run(read, &seeds_[k], &candidates_[k]);
  }
  ga_transform(read, unconverted_.data());
  for (int k = 2; k < 4; k++) {
    candidates_[k].clear();
    extender_run(read, &seeds_[k], &candidates_[k]);
  }
  select_best_of_four_bisulphite_results(&candidates_[0], &candidates_[1], &candidates_[2], &candidates_[3], result);
}

void Mapper::select_best_of_four_bisulphite_results(MapperResult *p, MapperResult *q, MapperResult *r, MapperResult *s,
                                                    MapperResult *out) {
  // Snapshots are taken before either round, so both tie breaks see the original four candidates.
  // P meets R with Q and S as blockers, Q meets S with P and R; the halves are then compared
  // without a draw.
  const Candidate cp = candidate(p), cq = candidate(q), cr = candidate(r), cs = candidate(s);
  select_best(p, r, &halves_[0], true, &cq, &cs);
  select_best(q, s, &halves_[1], true, &cp, &cr);
  select_best(&halves_[0], &halves_[1], out, false, nullptr, nullptr);
}

// The list is cleared even for a skipped mate, so later trimming and extension see an empty list.
void Mapper::seed_mate(MapperRead *read, bool skip, int list, unsigned strand_mask,
                       const std::vector<MapperIndex> &set) {
  seeds_[list].clear();
  if (!skip) seeder_run(read, &seeds_[list], strand_mask, set);
}

void Mapper::paired_run(MapperRead *mate1, MapperRead *mate2, MapperPairedResult *result,
                        const MapperPairedParameters *paired, unsigned long long read_index) {
  // The result is cleared before the mode runs, so skipped mates end with empty results.
  const MapperParameters &p = *parameters_;
  result->clear();
  const bool skip1 = check_read_length(mate1);
  const bool skip2 = check_read_length(mate2);
  reseed_using_read_index(read_index);
  pairer_.setup(&result->pairing, *paired);
  if (!p.bisulphite)
    paired_plain(mate1, mate2, skip1, skip2, result);
  else if (!p.non_directional)
    paired_bisulphite_directional(mate1, mate2, skip1, skip2, result);
  else
    paired_bisulphite_non_directional(mate1, mate2, skip1, skip2, result);

  // Ignore mode: too many pairs drops everything; with no pairs, each mate with more than
  // max_align hits is dropped on its own.
  if (p.repeat_mode == kRepeatIgnore) {
    if (result->pairing.pairs_found > p.max_align) {
      result->clear();
    } else if (!result->has_pairs()) {
      for (MapperResult &m : result->mate)
        if (m.hit_count() > p.max_align) m.clear();
    }
  }
}

// Both mates on both strands (the strand options do not apply to pairs),
// then the pairs between them.
void Mapper::paired_plain(MapperRead *mate1, MapperRead *mate2, bool skip1, bool skip2, MapperPairedResult *result) {
  const MapperParameters &p = *parameters_;
  seeds_[0].clear();
  seeds_[1].clear();
  // A skipped mate is passed as null; mask 3 seeds both strands.
  seeder()->run_two(skip1 ? nullptr : mate1, &seeds_[0], skip2 ? nullptr : mate2, &seeds_[1], 3, p.main_set);
  if (!skip1) extender_run(mate1, &seeds_[0], &result->mate[0]);
  if (!skip2) extender_run(mate2, &seeds_[1], &result->mate[1]);
  if (p.mapping_quality) {
    if (!skip1) result->mate[0].mapping_quality = compute_mapping_quality(seeds_[0], result->mate[0]);
    if (!skip2) result->mate[1].mapping_quality = compute_mapping_quality(seeds_[1], result->mate[1]);
  }
  // Pairing compares the final mate results, so it must follow both extensions.
  pairer_.set_pairing(&result->pairing);
  pairer_.compare_results(&result->mate[0], &result->mate[1]);
}

// A directional pair: mate 1 shows the C->T conversion of an original
// strand and mate 2 the G->A conversion of the same fragment's other end.
// Candidate C takes mate 1 as it is against the C->T set and mate 2
// reverse complemented; candidate D the opposite strands against the G->A
// set.
void Mapper::paired_bisulphite_directional(MapperRead *mate1, MapperRead *mate2, bool skip1, bool skip2,
                                           MapperPairedResult *result) {
  const MapperParameters &p = *parameters_;
  // Lists: 0 mate 1 main set and 3 mate 2 main set feed C; 2 mate 1 and 1 mate 2 in the bisulphite
  // set feed D. Trimming pairs the two lists of the same mate.
  MapperPairedResult &c = paired_candidates_[0], &d = paired_candidates_[1];
  if (!skip1) ct_transform(mate1, mate1->forward_codes);
  if (!skip2) ga_transform(mate2, mate2->forward_codes);
  c.clear();
  d.clear();
  seed_mate(mate1, skip1, 0, 1, p.main_set);
  seed_mate(mate2, skip2, 3, 2, p.main_set);
  seed_mate(mate1, skip1, 2, 2, p.bisulphite_set);
  seed_mate(mate2, skip2, 1, 1, p.bisulphite_set);
  reduce_bisulphite_seeds(mate1->length, &seeds_[0], &seeds_[2]);
  reduce_bisulphite_seeds(mate2->length, &seeds_[1], &seeds_[3]);
  extend_candidates(mate1, mate2, skip1, skip2, 0, &c, &d);
  pair_candidate(&c);
  pair_candidate(&d);
  select_best_bisulphite_results(&c, &d, result, false, nullptr, nullptr);
}

// A non-directional pair may also come from the complementary strands,
// where mate 1 shows G->A and mate 2 C->T conversion: the four candidates
// C, D (first conversion) and E, F (second) are chosen between in two
// rounds, each tie break seeing the candidates as they were before any
// was moved.
void Mapper::paired_bisulphite_non_directional(MapperRead *mate1, MapperRead *mate2, bool skip1, bool skip2,
                                               MapperPairedResult *result) {
  const MapperParameters &p = *parameters_;
  // Lists 4 to 7 repeat the layout of 0 to 3 for the second conversion: E takes 4 and 7, F takes 6
  // and 5. Each mate's four lists share one trimming floor.
  MapperPairedResult &c = paired_candidates_[0], &d = paired_candidates_[1];
  MapperPairedResult &e = paired_candidates_[2], &f = paired_candidates_[3];
  for (MapperPairedResult *x : {&c, &d, &e, &f}) x->clear();
  const uint32_t n1 = mate1->length, n2 = mate2->length;
  if (unconverted_.size() < n1) unconverted_.resize(n1);
  if (unconverted2_.size() < n2) unconverted2_.resize(n2);
  // Empty mates skip memcpy, as data() of an empty vector may be null.
  if (n1 > 0) memcpy(unconverted_.data(), mate1->forward_codes, n1);
  if (n2 > 0) memcpy(unconverted2_.data(), mate2->forward_codes, n2);
  const unsigned char *u1 = unconverted_.data(), *u2 = unconverted2_.data();

  // First conversion: mate 1 C->T, mate 2 G->A.
  if (!skip1) ct_transform(mate1, u1);
  if (!skip2) ga_transform(mate2, u2);
  seed_mate(mate1, skip1, 0, 1, p.main_set);
  seed_mate(mate2, skip2, 3, 2, p.main_set);
  seed_mate(mate1, skip1, 2, 2, p.bisulphite_set);
  seed_mate(mate2, skip2, 1, 1, p.bisulphite_set);
  // Second conversion: mate 1 G->A, mate 2 C->T.
  if (!skip1) ga_transform(mate1, u1);
  if (!skip2) ct_transform(mate2, u2);
  seed_mate(mate1, skip1, 6, 2, p.main_set);
  seed_mate(mate2, skip2, 5, 1, p.main_set);
  seed_mate(mate1, skip1, 4, 1, p.bisulphite_set);
  seed_mate(mate2, skip2, 7, 2, p.bisulphite_set);
  reduce_bisulphite_seeds(n1, &seeds_[0], &seeds_[2], &seeds_[4], &seeds_[6]);
  reduce_bisulphite_seeds(n2, &seeds_[1], &seeds_[3], &seeds_[5], &seeds_[7]);

  // Mates are converted back to the first conversion so C and D extend against the read their
  // seeds came from.
  if (!skip1) ct_transform(mate1, u1);
  if (!skip2) ga_transform(mate2, u2);
  extend_candidates(mate1, mate2, skip1, skip2, 0, &c, &d);
  pair_candidate(&c);
  pair_candidate(&d);

  if (!skip1) ga_transform(mate1, u1);
  if (!skip2) ct_transform(mate2, u2);
  extend_candidates(mate1, mate2, skip1, skip2, 4, &e, &f);
  pair_candidate(&f);
  pair_candidate(&e);

  // Snapshots follow pairing and precede any selection that moves a candidate.
  const PairedCandidate cc = paired_candidate(&c), cd = paired_candidate(&d);
  const PairedCandidate ce = paired_candidate(&e), cf = paired_candidate(&f);
  MapperPairedResult &a = paired_halves_[0], &b = paired_halves_[1];
  select_best_paired(&c, &e, &a, true, &cd, &cf);
  select_best_paired(&d, &f, &b, true, &cc, &ce);
  select_best_paired(&a, &b, result, false, nullptr, nullptr);
}

// With first = f, mate 1 extends list f into p and f + 2 into q; mate 2 extends f + 1 into q and f
// + 3 into p. A skipped mate leaves its cleared results.
void Mapper::extend_candidates(MapperRead *mate1, MapperRead *mate2, bool skip1, bool skip2, int first,
                               MapperPairedResult *p, MapperPairedResult *q) {
  if (!skip1) {
    extender_run(mate1, &seeds_[first], &p->mate[0]);
    extender_run(mate1, &seeds_[first + 2], &q->mate[0]);
  }
  if (!skip2) {
    extender_run(mate2, &seeds_[first + 1], &q->mate[1]);
    extender_run(mate2, &seeds_[first + 3], &p->mate[1]);
  }
}

void Mapper::pair_candidate(MapperPairedResult *candidate) {
  // The pairer writes into this candidate's pairing, so it is pointed there before comparing.
  pairer_.set_pairing(&candidate->pairing);
  pairer_.compare_results(&candidate->mate[0], &candidate->mate[1]);
}

void Mapper::select_best_bisulphite_results(MapperPairedResult *a, MapperPairedResult *b, MapperPairedResult *out,
                                            bool tie_break, MapperPairedResult *c, MapperPairedResult *d) {
  // An absent candidate becomes {0, 0}, whose zero pairs never block the draw.
  const PairedCandidate cc = c != nullptr ? paired_candidate(c) : PairedCandidate{0, 0};
  const PairedCandidate dc = d != nullptr ? paired_candidate(d) : PairedCandidate{0, 0};
  select_best_paired(a, b, out, tie_break, &cc, &dc);
}

void Mapper::select_best_paired(MapperPairedResult *a, MapperPairedResult *b, MapperPairedResult *out,
                                bool tie_break, const PairedCandidate *c, const PairedCandidate *d) {
  // Out is cleared first, so it must be neither a nor b.
  out->clear();
  const bool a_pairs = a->has_pairs(), b_pairs = b->has_pairs();
  // Neither side paired: the unpaired hits of both are merged. One side paired: it is copied
  // alone.
  if (!a_pairs && !b_pairs) {
    out->combine(a, b);
    return;
  }
  if (!b_pairs || !a_pairs) {
    out->copy(a_pairs ? a : b);
    return;
  }
  // Scores compare as signed 64-bit values here, unlike the unsigned check in the single-read
  // version.
  const int64_t a_score = a->score(), b_score = b->score();
  if (a_score != b_score) {
    out->copy(a_score > b_score ? a : b);
    return;
  }
  // As for single reads: a tie of single pairs that no other candidate
  // matches is broken by a draw; any other tie keeps both.
  auto below_a = [&](const PairedCandidate *x) { return x->pairs == 0 || x->score < a_score; };
  if (tie_break && a->pairing.pairs_found == 1 && b->pairing.pairs_found == 1 && below_a(c) && below_a(d)) {
    out->copy(random_.draw_double() < 0.5 ? a : b);
    return;
  }
  out->combine(a, b);
}
