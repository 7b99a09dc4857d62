#!/usr/bin/env node
// validate.js FILE...: runs the Khronos glTF validator over each .glb or
// .gltf file (with the buffers and images it names beside it) and prints
// one line per file: "FILE errors E warnings W", followed by every error
// and warning. Exits 1 when any file has an error or a warning, 2 when a
// file cannot be read.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

const ERROR = 0;
const WARNING = 1;

async function validate(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        const beside = path.resolve(path.dirname(file), decodeURIComponent(uri));
        fs.readFile(beside, (err, data) => (err ? reject(err.toString()) : resolve(new Uint8Array(data))));
      }),
  });
  const issues = report.issues;
  console.log(`${file} errors ${issues.numErrors} warnings ${issues.numWarnings}`);
  for (const message of issues.messages)
    if (message.severity === ERROR || message.severity === WARNING)
      console.log(`  ${message.severity === ERROR ? 'error' : 'warning'} ${message.code} ${message.pointer || ''}: ${message.message}`);
  return issues.numErrors + issues.numWarnings === 0;
}

(async () => {
  let clean = true;
  for (const file of process.argv.slice(2)) {
    try {
      clean = (await validate(file)) && clean;
    } catch (error) {
      console.log(`${file} unreadable: ${error}`);
      process.exit(2);
    }
  }
  process.exit(clean ? 0 : 1);
})();
