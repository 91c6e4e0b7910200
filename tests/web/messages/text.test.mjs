// The message text language in Node: each rule, the order of the rules, and hostile input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../web/client/state.js';
import {
  renderMessageContent as render, sanitizeColor, safeHttpUrl, readableTextColor, isEmojiOnly, fileSizeText, htmlToPlainText,
} from '../../../web/client/messages/text.js';

S.apiBase = 'https://srv.example';
S.user = { id: 7, username: 'Bob' };
S.customEmojis = [
  { name: 'joy', code: ':joy:', url: '/emoji/joy.gif', size: 'l' },
  { name: 'laugh', code: '=))', url: '/emoji/laugh.gif' },
  { name: 'smile', code: ':)', url: '/emoji/smile.gif', size: 'huge' },
  { name: 'evil', code: ':evil:', url: 'javascript:alert(1)' },
];

const LINK = (href, text) =>
  '<a class="msg-link" href="' + href + '" target="_blank" rel="noopener noreferrer nofollow">' + text + '</a>';
const PIC = (src, alt = '') => '<img class="chat-image" src="' + src + '" alt="' + alt + '" loading="lazy" decoding="async">';

test('each rule of the language, exactly', () => {
  const cases = [
    [null, ''],
    [undefined, ''],
    ['**a** and *b*', '<strong>a</strong> and <em>b</em>'],
    ['***', '***'],
    ['~~gone~~ `x*y*`', '<del>gone</del> <code>x<em>y</em></code>'],
    ['_waves hello_', '<em class="action-text">waves hello</em>'],
    ['_bold_ move', '<em>bold</em> move'.replace('<em>bold</em>', '_bold_')],
    ['see (https://x.example/a).', 'see (' + LINK('https://x.example/a', 'https://x.example/a') + ').'],
    ['https://x.example/?a=1&b=2', LINK('https://x.example/?a=1&amp;b=2', 'https://x.example/?a=1&amp;b=2')],
    ['[docs](https://d.example/p)', LINK('https://d.example/p', 'docs')],
    ['![cat](https://c.example/cat.png)', PIC('https://c.example/cat.png', 'cat')],
    ['look https://c.example/a.gif?x=1', 'look ' + PIC('https://c.example/a.gif?x=1')],
    ['https://media2.giphy.com/media/abc/giphy', PIC('https://media2.giphy.com/media/abc/giphy')],
    ['/uploads/2026/a_b-c.png', PIC('https://srv.example/uploads/2026/a_b-c.png')],
    ['/uploads/a.png nice', '/uploads/a.png nice'],
    ['||secret\nline||', '<span class="spoiler">secret<br>line</span>'],
    ['hi @bob and @Alice x@bob', 'hi <span class="mention mention-self">@bob</span> and <span class="mention">@Alice</span> x@bob'],
    ['# Title\n- a\n- b\n1. one\n> q1\n>q2\n---\nend\nmore',
      '<div class="chat-heading chat-h1">Title</div><ul class="chat-list"><li>a</li><li>b</li></ul>' +
      '<ol class="chat-list"><li>one</li></ol><blockquote class="chat-blockquote">q1<br>q2</blockquote>' +
      '<hr class="chat-hr">end<br>more'],
    ['```js\n<b>**x**</b> [b]y[/b]```', '<div class="code-block" data-lang="js"><pre><code>&lt;b&gt;**x**&lt;/b&gt; [b]y[/b]</code></pre></div>'],
    ['[b]B[/b][i]I[/i][u]U[/u][sup]2[/sup][sub]3[/sub]',
      '<strong>B</strong><em>I</em><u class="chat-underline">U</u><sup>2</sup><sub>3</sub>'],
    ['[color=red]r[/color] [color=#fff]w[/color] [color=blurple]n[/color]',
      '<span class="chat-colored-text" style="color:red">r</span> <span class="chat-colored-text" style="color:#000000">w</span> n'],
    ['[bg=#ff0]h[/bg][size=l]L[/size][size=x]X[/size]',
      '<span class="chat-highlight" style="background:#ff0">h</span><span class="chat-sized-text" style="font-size:22.82px">L</span>X'],
    ['[font=vibes]f[/font][font=nope]g[/font]',
      '<span class="chat-cursive-text" style="font-family:&#39;Great Vibes&#39;, cursive">f</span>g'],
    ['😀😀', '<span class="emoji-only-msg">😀😀</span>'],
    ['😀 hi', '😀 hi'],
    [':JOY: :wink: :nothing:', '<img class="custom-emoji size-l" src="https://srv.example/emoji/joy.gif" alt="joy" title="joy" ' +
      'draggable="false"> 😉 :nothing:'],
    [':beaming: lol=))', '😁 lol<img class="custom-emoji size-m" src="https://srv.example/emoji/laugh.gif" alt="laugh" ' +
      'title="laugh" draggable="false">'],
    ['a:) :) (:)) x:)y', 'a:) <img class="custom-emoji size-m" src="https://srv.example/emoji/smile.gif" alt="smile" title="smile" ' +
      'draggable="false"> (<img class="custom-emoji size-m" src="https://srv.example/emoji/smile.gif" alt="smile" title="smile" ' +
      'draggable="false">) x:)y'],
    ['[file:song.mp3](/uploads/s.mp3|1.5 MB)', '<div class="file-attachment"><audio controls preload="metadata" ' +
      'src="https://srv.example/uploads/s.mp3"></audio><div class="file-attachment-meta"><span class="file-attachment-name">' +
      'song.mp3</span> <span class="file-attachment-size">1.5 MB</span></div></div>'],
  ];
  for (const [input, want] of cases) assert.equal(render(input), want, JSON.stringify(input));
});

test('file cards pick player or download link by extension', () => {
  const cases = [
    ['clip.MP4', /<video class="chat-video" controls/],
    ['notes.pdf', /file-attachment-link".*download="notes.pdf".*📄/],
    ['pack.7z', /📦/],
    ['odd.bin', /📎/],
  ];
  for (const [name, re] of cases) assert.match(render('[file:' + name + '](/uploads/x|10 B)'), re, name);
});

test('the encryption marker and the emoji-only limit', () => {
  const fail = render('[Encrypted — unable to decrypt]');
  assert.match(fail, /^<span class="e2e-decrypt-fail" title="This device could not derive the key/);
  assert.match(fail, /<span class="e2e-fix-hint">\(tap to fix\)<\/span>/);
  assert.equal(isEmojiOnly('😀'.repeat(12)), true);
  assert.equal(isEmojiOnly('😀'.repeat(13)), false);
  assert.equal(isEmojiOnly(' ❤️ '), true);
  assert.equal(isEmojiOnly(''), false);
});

test('hostile text never becomes markup, attributes or a script URL', () => {
  const cases = [
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '[x](javascript:alert(1))',
    '![x](javascript:alert(1))',
    '[x](data:text/html,<b>)',
    'javascript:alert(1)',
    '![a" onerror="alert(1)](https://a.example/x.png)',
    '[a" onmouseover="x](https://a.example/)',
    'https://a.example/"onmouseover="alert(1)',
    "https://a.example/'><script>x</script>",
    'https://a.example/||a||" b',
    '![ @bob *x* ||y|| :joy: ](https://a.example/p.png)',
    '[color=red;background:url(x)]t[/color]',
    '[color=#fff" onclick="x]t[/color]',
    '[bg=expression(alert(1))]t[/bg]',
    '[font=vibes" onclick="x]t[/font]',
    '[file:a" onclick="x.pdf](javascript:alert(1)|1 B)',
    '[file:a.pdf](//evil.example/a.pdf|1 B)',
    '\u0001\u0010\u0002 \u0000CODEBLOCK_0\u0000',
    ':evil:',
  ];
  for (const input of cases) {
    const html = render(input);
    assert.doesNotMatch(html, /<script/i, input);
    assert.doesNotMatch(html, /(href|src)="(?!https?:\/\/)/i, input);
    assert.doesNotMatch(html, /(href|src)="https?:\/\/[^"]*</i, input);
    assert.doesNotMatch(html, /style="[^"]*(url\(|expression|;background)/i, input);
    assert.doesNotMatch(html, /[\u0000-\u0002]/, input);
    // Every attribute value is closed before the tag ends: no markup leaks into an attribute.
    for (const tag of html.match(/<[a-z][^>]*>/gi) || []) {
      assert.equal((tag.match(/"/g) || []).length % 2, 0, input + ' -> ' + tag);
      assert.doesNotMatch(tag.slice(1).replace(/"[^"]*"/g, '""'), /\son\w+=|[<'`]/i, input + ' -> ' + tag);
    }
  }
});

test('colours, URLs, sizes and plain-text previews', () => {
  const colours = [
    ['  #ABC ', '#ABC'], ['rgb(1, 2, 3)', 'rgb(1, 2, 3)'], ['rgba(1,2,3,0.5)', 'rgba(1,2,3,0.5)'], ['hsl(120, 50%, 40%)', 'hsl(120, 50%, 40%)'],
    ['var(--accent-2)', 'var(--accent-2)'], ['RoyalBlue', 'royalblue'], ['#12345', '#12345'],
    ['#1234567890', null], ['rgba(1,2,3,2)', null], ['var(--x);color:red', null], ['url(x)', null], ['blurple', null], [7, null],
  ];
  for (const [v, want] of colours) assert.equal(sanitizeColor(v), want, String(v));
  assert.equal(readableTextColor('#fafafa'), '#000000');
  assert.equal(readableTextColor('rgba(255,255,255,0.3)'), 'rgba(255,255,255,0.3)');
  assert.equal(readableTextColor('#ff0000'), '#ff0000');
  assert.equal(safeHttpUrl('HTTPS://A.example/x y'), 'https://a.example/x%20y');
  for (const bad of ['javascript:alert(1)', 'ftp://a', '/relative', '', null]) assert.equal(safeHttpUrl(bad), null);
  assert.deepEqual([1023, 1024, 1536, 5 * 1048576].map(fileSizeText), ['1023 B', '1.0 KB', '1.5 KB', '5.0 MB']);
  assert.equal(htmlToPlainText(render('**hi** <there> &')), 'hi <there> &');
});
