// The PowerPoint 97-2003 reader on genuine .ppt files that LibreOffice made
// from its own flat presentations, compared with what LibreOffice reads
// back; a genuine deck saved again incrementally; encrypted and damaged
// copies; and small streams of records for what LibreOffice never writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { pptSlides, slidesPlainText } from '../../web/src/viewers/legacy.js';
import { legacyFixtures, compoundStreams, compoundFile, savedIncrementally } from '../fixtures/legacy_files.js';
import { u16, u32, container, chars, bytes8, persist, slide, deckOf } from '../fixtures/legacy_synthetic.js';

const SLIDES = [
  { title: '第一張投影片 “One”', body: ['Point A', 'Point B 中文', 'line\nbroken'], notes: 'Speaker notes 講者備忘' },
  { box: ['Free text box ‘quoted’'] },
  {},
  { title: 'Last 最後', body: ['x < y & z'] },
];

let fx;
let deck;
let loSlides;

before(() => {
  fx = legacyFixtures();
  ({ 'deck.ppt': deck } = fx.decks([{ name: 'deck.ppt', slides: SLIDES }]));
  loSlides = fx.libreOfficeSlides([deck])[deck];
});
after(() => fx?.close());

/** Each slide's paragraphs, as LibreOffice gives them. */
const paragraphs = (slides) => slides.map((s) => s.texts.join('\n').split('\n').map((t) => t.trim()).filter(Boolean));

test('a genuine deck reads slide by slide as LibreOffice reads it, notes and masters left out', () => {
  const slides = pptSlides(readFileSync(deck));
  assert.equal(slides.length, SLIDES.length);
  assert.deepEqual(paragraphs(slides), loSlides.map((s) => s.join('\n').split('\n').map((t) => t.trim()).filter(Boolean)));
  assert.deepEqual(slides[0].texts, ['第一張投影片 “One”', 'Point A\nPoint B 中文\nline\nbroken']);
  assert.deepEqual(slides[2].texts, []);
  const all = JSON.stringify(slides);
  assert.doesNotMatch(all, /Speaker notes|講者備忘/);
  assert.doesNotMatch(all, /按一下|Click to/i, 'no master placeholder texts');
});

test('an incrementally saved deck shows each slide once, as last saved', () => {
  const bytes = savedIncrementally(readFileSync(deck), 0, 'Point A', 'Point Z');
  const slides = pptSlides(bytes);
  assert.equal(slides.length, SLIDES.length);
  assert.deepEqual(slides[0].texts, ['第一張投影片 “One”', 'Point Z\nPoint B 中文\nline\nbroken']);
  assert.deepEqual(paragraphs(slides.slice(1)), paragraphs(pptSlides(readFileSync(deck)).slice(1)));

  // Twice over: the newest entry of the chain wins.
  const again = pptSlides(savedIncrementally(bytes, 0, 'Point Z', 'Point Y'));
  assert.equal(again.length, SLIDES.length);
  assert.match(again[0].texts[1], /^Point Y\n/);

  // Without the current-user record the chain is lost and every copy is read in file order.
  const streams = compoundStreams(bytes);
  delete streams['/Current User'];
  const walked = pptSlides(compoundFile(streams));
  assert.equal(walked.length, SLIDES.length + 1);
  assert.match(walked[4].texts[1], /^Point Z\n/);
});

test('encrypted and damaged decks fail with their own messages', () => {
  const genuine = readFileSync(deck);
  const edited = (edit) => {
    const streams = compoundStreams(genuine);
    edit(streams);
    return compoundFile(streams);
  };
  const cryptSession = [...u16(0x000f), ...u16(12052), ...u32(8), ...u16(0), ...u16(12053), ...u32(0)];
  const ENCRYPTED = '此簡報受密碼保護（已加密），無法開啟';
  const cases = [
    ['random bytes', new Uint8Array(2048).fill(0x5a), '不是有效的 Office 97-2003 檔案'],
    ['no PowerPoint Document stream', edited((s) => { delete s['/PowerPoint Document']; }), '找不到 PowerPoint Document 資料流（可能不是 PowerPoint 檔或已加密）'],
    ['encrypted current user', edited((s) => s['/Current User'].set(u32(0xf3d1c4df), 12)), ENCRYPTED],
    ['encrypted summary stream', edited((s) => { s['/EncryptedSummary'] = new Uint8Array(64).fill(1); }), ENCRYPTED],
    ['encryption container, no current user', edited((s) => {
      delete s['/Current User'];
      s['/PowerPoint Document'] = Uint8Array.from([...cryptSession, ...s['/PowerPoint Document']]);
    }), ENCRYPTED],
    ['no document record', edited((s) => {
      delete s['/Current User'];
      s['/PowerPoint Document'] = new Uint8Array(4096).map((_, i) => (i * 31) & 0xff);
    }), '無法解析簡報內容（檔案可能已損毀）'],
  ];
  for (const [what, bytes, message] of cases) assert.throws(() => pptSlides(bytes), { message }, what);
});

test('the record walk: both collections, skipped containers, text atoms, truncation', () => {
  const cases = [
    ['three listed slides, text for two',
      [container(4080, [persist(), chars('one'), persist(), persist(), bytes8([0x93, 0x74, 0x77, 0x6f, 0x94])])],
      [['one'], [], ['\u201ctwo\u201d']]],
    ['the list wins a tie at 10 characters',
      [container(4080, [persist(), chars('0123456789')]), slide(chars('abcdefghij'))], [['0123456789']]],
    ['the slides win with 11 characters',
      [container(4080, [persist(), chars('0123456789')]), slide(chars('abcdefghijk'))], [['abcdefghijk']]],
    ['a tie at zero goes to the list', [container(4080, [persist()]), slide()], [[]]],
    ['notes, masters, handout and other lists are never read',
      [container(1016, [chars('master')]), container(1008, [chars('notes')]), container(4041, [chars('handout')]),
        container(4080, [persist(), chars('m')], 1), container(4080, [persist(), chars('n')], 2), slide(chars('real'))],
      [['real']]],
    ['spaces and carriage returns only add nothing', [slide(chars(' \r \r'), chars('\rkept\r'))], [['kept']]],
    ['a vertical tab is a line break', [slide(chars('a\u000bb\rc'))], [['a\nb\nc']]],
    ['text outside slides is dropped', [chars('loose'), slide(chars('in'))], [['in']]],
  ];
  for (const [what, records, want] of cases) {
    assert.deepEqual(pptSlides(deckOf(...records)).map((s) => s.texts), want, what);
  }

  // A record running past the stream's end is cut there and ends the walk.
  const whole = [...slide(chars('first')), ...slide(chars('second'))];
  const cut = Uint8Array.from([...container(1000, []), ...whole.slice(0, whole.length - 4)]);
  assert.deepEqual(pptSlides(compoundFile({ '/PowerPoint Document': cut })).map((s) => s.texts), [['first'], ['seco']]);
});

test('slidesPlainText numbers the slides and leaves a line for an empty one', () => {
  assert.equal(slidesPlainText([{ texts: ['T', 'U'] }, { texts: [] }]), '── 投影片 1 ──\nT\nU\n\n── 投影片 2 ──\n');
  assert.equal(slidesPlainText([]), '');
});
