// The client's boundary check over a small tree with one breach of each kind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { checkClientImports } from '../../../tools/check-client-imports.mjs';

test('features meet through index.js, the core imports no feature, only http.js fetches', () => {
  const root = mkdtempSync(join(tmpdir(), 'zc-imports-'));
  const files = {
    'main.js': "import * as a from './a/index.js';\n",
    'core.js': "import { x } from './a/index.js';\n",
    'http.js': 'export const get = (u) => fetch(u);\n',
    'a/index.js': "import { y } from '../b/index.js';\nimport { z } from './x.js';\nimport { S } from '../core.js';\n",
    'a/x.js': "import {\n  deep,\n} from '../b/inner.js';\n// fetch('/not/counted')\nconst r = cache.fetch('k');\n",
    'b/index.js': "export * from './inner.js';\n",
    'b/inner.js': "const p = fetch('/api/x');\n",
    'c/sub/y.js': "import '../../a/x.js';\nimport { w } from '../index.js';\n",
    'c/index.js': '',
  };
  try {
    for (const [p, text] of Object.entries(files)) {
      mkdirSync(join(root, p, '..'), { recursive: true });
      writeFileSync(join(root, p), text);
    }
    assert.deepEqual(checkClientImports(root).sort(), [
      'a/x.js: imports b/inner.js; another feature is reached through b/index.js',
      'b/inner.js: calls fetch; HTTP requests go through http.js',
      'c/sub/y.js: imports a/x.js; another feature is reached through a/index.js',
      'core.js: the core imports the feature file a/index.js',
    ]);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the client as it stands keeps its boundaries', () => {
  assert.deepEqual(checkClientImports(), []);
});
