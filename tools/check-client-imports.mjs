#!/usr/bin/env node
// Checks the client's module boundaries (web/client/, or the folder given):
// - a feature (a folder) imports another feature only through that feature's index.js;
// - the core (the files at the top, except main.js, which installs the features) imports no feature;
// - only http.js calls fetch: every HTTP request goes through its wrapper.
// Prints one line per breach and exits 1 when there is any.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(process.argv[2] || join(dirname(fileURLToPath(import.meta.url)), '..', 'web', 'client'));
const COMPOSITION_ROOT = 'main.js';
const HTTP_MODULE = 'http.js';

function jsFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...jsFiles(p));
    else if (name.endsWith('.js')) out.push(p);
  }
  return out;
}

// Comments go first, so that an import or fetch named in a comment is not counted.
function stripComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"\\])\/\/.*$/gm, '$1');
}

const IMPORT_RES = [
  /\b(?:import|export)\s[^'"`;]*?\bfrom\s*['"]([^'"]+)['"]/g,
  /\bimport\s*['"]([^'"]+)['"]/g,
  /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g,
];

function importsOf(text) {
  const found = [];
  for (const re of IMPORT_RES) for (const m of text.matchAll(re)) found.push(m[1]);
  return found;
}

// The feature folder a path lies in, or null for a core file at the top.
function featureOf(rel) {
  const parts = rel.split(sep);
  return parts.length > 1 ? parts[0] : null;
}

export function checkClientImports(root = ROOT) {
  const problems = [];
  for (const file of jsFiles(root)) {
    const rel = relative(root, file);
    const text = stripComments(readFileSync(file, 'utf8'));
    const from = featureOf(rel);
    for (const spec of importsOf(text)) {
      if (!spec.startsWith('.')) continue;
      const target = relative(root, resolve(dirname(file), spec));
      if (target.startsWith('..')) continue;
      const to = featureOf(target);
      if (to === null || to === from) continue;
      if (from === null && rel !== COMPOSITION_ROOT) {
        problems.push(`${rel}: the core imports the feature file ${target}`);
      } else if (from !== null && target !== join(to, 'index.js')) {
        problems.push(`${rel}: imports ${target}; another feature is reached through ${join(to, 'index.js')}`);
      }
    }
    if (rel !== HTTP_MODULE && /(^|[^\w.])fetch\s*\(/.test(text)) {
      problems.push(`${rel}: calls fetch; HTTP requests go through ${HTTP_MODULE}`);
    }
  }
  return problems;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const problems = checkClientImports();
  for (const p of problems) console.error(p);
  process.exit(problems.length ? 1 : 0);
}
