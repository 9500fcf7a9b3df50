/*
 * Turns blocks into LZ symbols for the model. Bytes enter a circular window in pieces, and for
 * each piece a parser chooses between literals, new matches and repeats of the last four
 * distances, using what the match finder proposes. The parsers are greedy, lazy, or a search for
 * the cheapest path by price. Window position, repeat distances and literal context must change
 * just as in the decoder, or later symbols lose their meaning.
 */
#include "csc_lz.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "csc_model.h"
#include "platform/memory.h"

namespace csc {

namespace {

constexpr uint32_t kPiece = 8192;
constexpr uint32_t kUnreached = 0xFFFFFFFFu;

// Repeat distances after a step of the given distance code and length.
inline void next_reps(uint32_t reps[4], uint32_t code, uint32_t len) {
  // Code 0 is a literal, 1-4 name a repeat distance, and larger codes are the distance plus 4, so
  // 104 means distance 100. Code 3 turns {10, 20, 30, 40} into {30, 10, 20, 40}.
  if (code > 4) {
    reps[3] = reps[2];
    reps[2] = reps[1];
    reps[1] = reps[0];
    reps[0] = code - 4;
  } else if (code >= 1 && !(code == 1 && len == 1)) {
    const uint32_t i = code - 1, d = reps[i];
    for (uint32_t k = i; k > 0; --k) reps[k] = reps[k - 1];
    reps[0] = d;
  }
}

}  // namespace

int LZ::Init(const _CSCProps* p, Model* m, ISzAlloc* a) {
  alloc = a;
  model = m;
  wnd_size = uint32_t(std::clamp<uint64_t>(p->window_size, 32768, 1u << 30));
  nice_length = p->nice_length;
  tree_depth = p->tree_depth;
  bucket_ways = p->bucket_ways;
  // Zero-filled, straight from the system: only the part the input reaches
  // is ever touched.
  window = static_cast<uint8_t*>(platform::map_zeroed(size_t(wnd_size) + 8));
  price_units = static_cast<MFUnit*>(alloc_bytes(a, 8 * uint64_t(nice_length) + 8));
  if (!window || !price_units ||
      finder.Init(window, wnd_size, p->tree_nodes, p->tree_bits, p->bucket_ways, p->bucket_bits, a) != 0) {
    platform::unmap_zeroed(window, size_t(wnd_size) + 8);
    free_bytes(a, price_units);
    window = nullptr;
    price_units = nullptr;
    return -1;
  }
  finder.SetArg(tree_depth, bucket_ways, 1, nice_length);
  wnd_pos = 0;
  for (uint32_t& r : reps) r = wnd_size;
  model->Reset();
  return 0;
}

void LZ::Reset() {
  finder.SetArg(tree_depth, bucket_ways, 1, nice_length);
  wnd_pos = 0;
  for (uint32_t& r : reps) r = wnd_size;
  std::memset(window, 0, size_t(wnd_size) + 8);
  model->Reset();
}

void LZ::Destroy() {
  finder.Destroy();
  platform::unmap_zeroed(window, size_t(wnd_size) + 8);
  free_bytes(alloc, price_units);
  window = nullptr;
  price_units = nullptr;
}

void LZ::encode_unit_at(MFUnit u, uint32_t pos) {
  if (u.dist > 4) {
    // Code 5 is distance 1 and is sent as 0; the decoder adds 1 back. Lengths are sent less 2.
    model->EncodeMatch(u.dist - 5, u.len - 2);
  } else if (u.dist == 1 && u.len == 1) {
    model->EncodeRep0Len1();
  } else {
    model->EncodeRepDistMatch(u.dist - 1, u.len - 2);
  }
  // Updated after coding, because the repeat index refers to the order before this unit.
  next_reps(reps, u.dist, u.len);
  model->lit_ctx = window[pos + u.len - 1];
}

void LZ::encode_nonlit(MFUnit u) { encode_unit_at(u, wnd_pos); }

void LZ::EncodeNormal(const uint8_t* bytes, uint32_t n, uint32_t mode) {
  for (uint32_t done = 0; done < n;) {
    // Stopping at the window's end keeps a match from running over it, which the decoder would
    // reject.
    const uint32_t piece = std::min({kPiece, n - done, wnd_size - wnd_pos});
    std::memcpy(window + wnd_pos, bytes + done, piece);
    switch (mode) {
      case 1: compress_normal(piece, false); break;
      case 2: compress_normal(piece, true); break;
      case 3: compress_advanced(piece); break;
      case 5:
        // Enters the bytes without emitting symbols, under other finder settings that are put back
        // below for the next LZ block.
        finder.SetArg(1, 1, 0, nice_length);
        finder.SlidePosFast(wnd_pos, piece);
        wnd_pos += piece;
        finder.SetArg(tree_depth, bucket_ways, 1, nice_length);
        break;
      default:
        std::printf("Error!");
        std::exit(0);
    }
    if (wnd_pos >= wnd_size) wnd_pos = 0;
    done += piece;
  }
  // The end symbol tells lz_decode where the block stops; mode 5 blocks carry their length with
  // the payload instead.
  if (mode != 5) model->EncodeMatch(kEndMatchValue, 0);
}

void LZ::compress_mf_skip(uint32_t n) {
  finder.SlidePosFast(wnd_pos, n);
  wnd_pos += n;
}

void LZ::DuplicateInsert(const uint8_t* bytes, uint32_t n) {
  for (uint32_t done = 0; done < n;) {
    const uint32_t piece = std::min({kPiece, n - done, wnd_size - wnd_pos});
    std::memcpy(window + wnd_pos, bytes + done, piece);
    wnd_pos += piece;
    if (wnd_pos >= wnd_size) wnd_pos = 0;
    done += piece;
  }
}

bool LZ::IsDuplicateBlock(const uint8_t* bytes, uint32_t n) {
  // A duplicate needs more than 18 equal bytes, so offsets with fewer left
  // are not looked at (the hashes read 6 bytes there).
  for (uint32_t i = 0; i + 19 <= n; ++i)
    if (finder.TestFind(wnd_pos, bytes + i, n - i)) return true;
  return false;
}

void LZ::compress_normal(uint32_t n, bool lazy) {
  const uint32_t end = wnd_pos + n;
  MFUnit u = finder.FindMatch(reps, wnd_pos, n);
  while (wnd_pos < end) {
    if (u.len == 1 || !lazy || u.len >= nice_length) {
      if (u.dist == 0) {
        model->EncodeLiteral(window[wnd_pos]);
        wnd_pos += 1;
      } else {
        encode_nonlit(u);
        finder.SlidePos(wnd_pos, u.len, end - wnd_pos);
        wnd_pos += u.len;
      }
      if (wnd_pos < end) u = finder.FindMatch(reps, wnd_pos, end - wnd_pos);
      continue;
    }
    const MFUnit v = finder.FindMatch(reps, wnd_pos + 1, end - wnd_pos - 1);
    if (!MatchFinder::SecondMatchBetter(u, v)) {
      encode_nonlit(u);
      // The finder was last asked about wnd_pos + 1, so the slide starts there with one byte less
      // and still ends where the match does.
      finder.SlidePos(wnd_pos + 1, u.len - 1, end - wnd_pos - 1);
      wnd_pos += u.len;
      if (wnd_pos < end) u = finder.FindMatch(reps, wnd_pos, end - wnd_pos);
    } else {
      model->EncodeLiteral(window[wnd_pos]);
      wnd_pos += 1;
      // v was searched at what is now the current position, so it serves without a second search.
      u = v;
    }
  }
}

void LZ::ap_backward(uint32_t e) {
  // Back links run from the end, so they are reversed first. With nodes[4].back = 1 and
  // nodes[1].back = 0, the forward pass codes a step to 1, then a unit of length 3.
  for (uint32_t i = e; i > 0;) {
    const uint32_t b = nodes[i].back;
    nodes[b].next = i;
    i = b;
  }
  for (uint32_t i = 0; i < e;) {
    const uint32_t t = nodes[i].next;
    if (nodes[t].code == 0)
      model->EncodeLiteral(nodes[i].byte);
    else
      encode_unit_at({t - i, nodes[t].code}, wnd_pos + i);
    i = t;
  }
  wnd_pos += e;
  std::memcpy(reps, nodes[e].reps, sizeof(reps));
}

void LZ::compress_advanced(uint32_t n) {
  const uint32_t end = wnd_pos + n;
  MFUnit* out = price_units;
  while (wnd_pos < end) {
    const uint32_t m = end - wnd_pos;
    const uint32_t horizon = std::min(m, kParseHorizon);
    finder.FindMatchWithPrice(model, model->state, out, reps, wnd_pos, m);
    if (out[0].dist == 0) {
      model->EncodeLiteral(window[wnd_pos]);
      wnd_pos += 1;
      continue;
    }
    ParseNode& n0 = nodes[0];
    n0.price = 0;
    n0.code = 0;
    n0.back = 0;
    n0.state = model->state;
    std::memcpy(n0.reps, reps, sizeof(reps));
    n0.byte = window[wnd_pos];
    uint32_t reach = 0;  // last node initialised in this parse
    auto touch = [&](uint32_t k) {
      while (reach < k) nodes[++reach].price = kUnreached;
    };
    auto relax = [&](uint32_t from, uint32_t to, uint32_t price, uint32_t code) {
      touch(to);
      if (price < nodes[to].price) {
        nodes[to].price = price;
        nodes[to].code = code;
        nodes[to].back = from;
      }
    };
    for (uint32_t j = 0;; ++j) {
      const uint32_t l0 = out[0].len;
      // Nothing longer than one byte starts at j and no earlier step passes over it, so the path
      // up to j is settled and can be coded.
      if (l0 == 1 && reach <= j) {
        ap_backward(j);
        model->EncodeLiteral(window[wnd_pos]);
        wnd_pos += 1;
        break;
      }
      if (l0 >= nice_length || (l0 > 1 && j + l0 >= horizon)) {
        ap_backward(j);
        encode_nonlit(out[0]);
        finder.SlidePos(wnd_pos, out[0].len, end - wnd_pos);
        wnd_pos += out[0].len;
        break;
      }
      const ParseNode& nj = nodes[j];
      const uint32_t pos = wnd_pos + j;
      const uint32_t before = pos ? window[pos - 1] : 0;
      // This step reaches j + 1 in every round that gets here, so the next node has a price and a
      // predecessor.
      relax(j, j + 1, nj.price + model->GetLiteralPrice(nj.state, before, nj.byte), 0);
      // From index 1 on, out holds a price in len and the distance code in dist; the index is the
      // match length.
      if (out[1].dist == 1) relax(j, j + 1, nj.price + out[1].len, 1);
      for (uint32_t len = l0; len >= 2; --len)
        if (out[len].dist) relax(j, j + len, nj.price + out[len].len, out[len].dist);

      // Steps into node j + 1 come from nodes up to j, so its cheapest predecessor is now final
      // and its state and repeats can be derived. With j + 1 = 9 and back = 6 the step is 3 bytes.
      ParseNode& nx = nodes[j + 1];
      const ParseNode& from = nodes[nx.back];
      std::memcpy(nx.reps, from.reps, sizeof(nx.reps));
      const uint32_t step = j + 1 - nx.back;
      if (nx.code == 0) {
        nx.state = state_after_literal(from.state);
      } else if (nx.code > 4) {
        nx.state = state_after_match(from.state);
      } else if (nx.code == 1 && step == 1) {
        nx.state = state_after_short_rep(from.state);
      } else {
        nx.state = state_after_rep_match(from.state);
      }
      next_reps(nx.reps, nx.code, step);
      // At the window's end this reads a spare byte behind it; the value goes unused, because the
      // parse then stops at the horizon.
      nx.byte = window[pos + 1];
      if (j + 1 == horizon) {
        ap_backward(horizon);
        break;
      }
      finder.FindMatchWithPrice(model, nx.state, out, nx.reps, pos + 1, m - j - 1);
      // Length 1 marks a position without a match, the form the tests on l0 expect.
      if (out[0].dist == 0) out[0] = {1, 0};
    }
  }
}

}  // namespace csc
