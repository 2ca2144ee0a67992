// Numbers read where they lie in a part's text, for the scanners.

// powers of ten that a double holds exactly
const POW10 = Array.from({ length: 16 }, (_, k) => 10 ** k);

/** parseFloat of s.slice(from, to), without the slice for plain decimals. */
export function floatAt(s, from, to) {
  let i = from;
  const negative = s.charCodeAt(i) === 0x2D;
  if (negative) i += 1;
  let m = 0;
  let digits = 0;
  let scale = 0;
  let dot = false;
  for (; i < to; i += 1) {
    const c = s.charCodeAt(i);
    if (c >= 0x30 && c <= 0x39) {
      m = m * 10 + (c - 0x30);
      digits += 1;
      if (dot) scale += 1;
    } else if (c === 0x2E && !dot) {
      dot = true;
    } else {
      return parseFloat(s.slice(from, to));
    }
  }
  // up to 15 digits the mantissa is exact, and one division by an exact power rounds as parseFloat does
  if (digits === 0 || digits > 15) return parseFloat(s.slice(from, to));
  const v = scale ? m / POW10[scale] : m;
  return negative ? -v : v;
}
