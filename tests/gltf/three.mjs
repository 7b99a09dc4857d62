#!/usr/bin/env node
// three.mjs FILE...: parses each .glb file with three.js's GLTFLoader and
// its meshopt decoder, headless (no textures are decoded: node has no
// image loader), and prints one line per file:
//   FILE triangles T points P box MINX MINY MINZ MAXX MAXY MAXZ sums X Y Z NX NY NZ U V
// the triangles of its meshes, the points of its point primitives, the
// box of every position in world space (node transforms applied), and
// over every corner of every triangle the sums of its world position, of
// its normal and of its texture coordinate as three.js reads them (V from
// the top, as glTF holds it): figures that do not depend on the order of
// triangles or vertices. Exits 1 when a file does not parse.
import fs from 'fs';
import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { MeshoptDecoder } from 'three/examples/jsm/libs/meshopt_decoder.module.js';

async function parse(file) {
  const bytes = fs.readFileSync(file);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const loader = new GLTFLoader();
  loader.setMeshoptDecoder(MeshoptDecoder);
  return new Promise((resolve, reject) => loader.parse(buffer, '', resolve, reject));
}

async function describe(file) {
  const gltf = await parse(file);
  let triangles = 0;
  let points = 0;
  const box = new THREE.Box3();
  const at = new THREE.Vector3();
  const sums = [0, 0, 0, 0, 0, 0, 0, 0];
  gltf.scene.updateMatrixWorld(true);
  gltf.scene.traverse((object) => {
    if (!object.geometry)
      return;
    const geometry = object.geometry;
    const position = geometry.getAttribute('position');
    const count = geometry.index ? geometry.index.count : position.count;
    if (object.isMesh) {
      triangles += count / 3;
      const normal = geometry.getAttribute('normal');
      const uv = geometry.getAttribute('uv');
      for (let i = 0; i < count; i++) {
        const v = geometry.index ? geometry.index.getX(i) : i;
        at.fromBufferAttribute(position, v).applyMatrix4(object.matrixWorld);
        sums[0] += at.x; sums[1] += at.y; sums[2] += at.z;
        if (normal) {
          sums[3] += normal.getX(v); sums[4] += normal.getY(v); sums[5] += normal.getZ(v);
        }
        if (uv) {
          sums[6] += uv.getX(v); sums[7] += uv.getY(v);
        }
      }
    } else if (object.isPoints) {
      points += count;
    }
    for (let i = 0; i < position.count; i++) {
      at.fromBufferAttribute(position, i).applyMatrix4(object.matrixWorld);
      box.expandByPoint(at);
    }
  });
  const numbers = [box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z].map((x) => x.toPrecision(7));
  const sum = sums.map((x) => x.toPrecision(9));
  console.log(`${file} triangles ${triangles} points ${points} box ${numbers.join(' ')} sums ${sum.join(' ')}`);
}

// The loader names the page's global `self` (for its URL of embedded
// images); texture decoding then fails without a DOM, which the loader
// says on the console and goes on: all this check needs of it.
globalThis.self = globalThis;
console.error = () => {};
console.warn = () => {};
let failed = false;
await MeshoptDecoder.ready;
for (const file of process.argv.slice(2)) {
  try {
    await describe(file);
  } catch (error) {
    console.log(`${file} failed: ${error}`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
