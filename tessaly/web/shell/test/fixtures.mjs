// The form fixtures: a schema answer, a held draft and an entry state in
// the server's shapes, read afresh for each test file.
import {readFileSync} from 'node:fs';

/** @param {string} name */
export const fixture = (name) =>
    JSON.parse(readFileSync(new URL(`fixtures/${name}.json`, import.meta.url), 'utf8'));
