// An amount in Chinese capital numerals, as an invoice prints "价税合计（大写）":
// 1779.2 → "壹仟柒佰柒拾玖元贰角整". The same rules as the backend's recognition.
const DIGITS = ['零', '壹', '贰', '叁', '肆', '伍', '陆', '柒', '捌', '玖'];
const DIGIT_UNITS = ['仟', '佰', '拾', ''];

// Group units from the ones group up: "", 万, 亿, 万亿, then on in the same pattern.
function groupUnit(g) {
  return (g % 2 === 1 ? '万' : '') + '亿'.repeat(Math.floor(g / 2));
}

// Words for a positive integer given as decimal digits without leading zeros.
function integerWords(digits) {
  const groups = []; // ones group first
  for (let end = digits.length; end > 0;) {
    const begin = Math.max(0, end - 4);
    groups.push(Number(digits.slice(begin, end)));
    end = begin;
  }
  let out = '';
  let zeroGroupSkipped = false;
  let groupWritten = false;
  for (let g = groups.length - 1; g >= 0; g -= 1) {
    const v = groups[g];
    if (v === 0) {
      zeroGroupSkipped = true;
      continue;
    }
    if (zeroGroupSkipped || (groupWritten && v < 1000)) out += '零';
    zeroGroupSkipped = false;
    let any = false;
    let pendingZero = false;
    for (let pos = 0, div = 1000; pos < 4; pos += 1, div /= 10) {
      const d = Math.floor(v / div) % 10;
      if (d === 0) {
        if (any) pendingZero = true;
        continue;
      }
      if (pendingZero) out += '零';
      out += DIGITS[d] + DIGIT_UNITS[pos];
      any = true;
      pendingZero = false;
    }
    out += groupUnit(g);
    groupWritten = true;
  }
  return out;
}

function withFraction(yuanWords, fen) {
  const jiao = Math.floor(fen / 10);
  const f = fen % 10;
  if (fen === 0) return `${yuanWords}元整`;
  if (yuanWords) {
    if (jiao === 0) return `${yuanWords}元零${DIGITS[f]}分`;
    if (f === 0) return `${yuanWords}元${DIGITS[jiao]}角整`;
    return `${yuanWords}元${DIGITS[jiao]}角${DIGITS[f]}分`;
  }
  if (jiao === 0) return `${DIGITS[f]}分`;
  if (f === 0) return `${DIGITS[jiao]}角`;
  return `${DIGITS[jiao]}角${DIGITS[f]}分`;
}

// "" for anything that is not a finite number.
export function amountToChinese(amount) {
  if (typeof amount !== 'number' || !Number.isFinite(amount)) return '';
  if (amount === 0) return '零元整';
  if (amount < 0) return `负${amountToChinese(-amount)}`;
  // So large a number is whole; its exact digits come from BigInt.
  if (amount >= 1e16) return `${integerWords(BigInt(amount).toString())}元整`;
  const cents = Math.round(amount * 100);
  const yuan = Math.floor(cents / 100);
  const fen = cents % 100;
  if (yuan === 0 && fen === 0) return '零元整';
  return withFraction(yuan > 0 ? integerWords(String(yuan)) : '', fen);
}
