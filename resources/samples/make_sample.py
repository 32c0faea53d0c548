#!/usr/bin/env python3
"""Draws the bundled sample picture as a 24-bit Windows bitmap.

The compressed sample.bmp is made from it with our own converter:

    python3 resources/samples/make_sample.py /tmp/sample-24.bmp
    build/bin/tarvo-rle convert --to rle /tmp/sample-24.bmp -o resources/samples/sample.bmp
"""
import math
import struct
import sys

W,H=192,128
img=[[(0,0,0)]*W for _ in range(H)]
def put(x,y,c):
    if 0<=x<W and 0<=y<H: img[y][x]=c
# sky bands
sky=[(40,60,140),(56,88,168),(80,120,200),(112,152,224),(144,184,240),(176,208,248)]
for y in range(H):
    band=min(len(sky)-1, y*len(sky)//80)
    for x in range(W): img[y][x]=sky[band]
# sun
for y in range(H):
    for x in range(W):
        d=math.hypot(x-150,y-28)
        if d<14: img[y][x]=(248,216,64)
        elif d<17: img[y][x]=(248,168,48)
# far hills
for x in range(W):
    h=int(78+8*math.sin(x/17.0)+4*math.sin(x/7.0))
    for y in range(h,H): img[y][x]=(64,120,88)
# near ground
for x in range(W):
    h=int(96+5*math.sin(x/23.0+1))
    for y in range(h,H): img[y][x]=(48,152,56) if (y//4)%2==0 else (40,136,48)
# house
for y in range(78,100):
    for x in range(30,62): img[y][x]=(200,160,112)
for i in range(18):
    for x in range(30-2+i,62+2-i): put(x,77-i,(168,48,40))
for y in range(86,100):
    for x in range(42,50): img[y][x]=(96,56,32)
for (wx,wy) in ((33,82),(53,82)):
    for y in range(wy,wy+6):
        for x in range(wx,wx+6): img[y][x]=(232,232,120)
# tree
for y in range(84,102):
    for x in range(98,102): img[y][x]=(104,64,32)
for y in range(60,90):
    for x in range(86,114):
        if math.hypot(x-100,(y-76)*1.1)<13: img[y][x]=(24,104,40) if (x+y)%5 else (32,128,48)
# black outline frame (index 0 colour) and a title strip
for x in range(W):
    img[0][x]=(0,0,0); img[H-1][x]=(0,0,0)
for y in range(H):
    img[y][0]=(0,0,0); img[y][W-1]=(0,0,0)

def write_bmp(path):
    stride = (W * 3 + 3) & ~3
    size = 54 + stride * H
    with open(path, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', size, 0, 0, 54))
        f.write(struct.pack('<IiiHHIIiiII', 40, W, H, 1, 24, 0, stride * H, 2835, 2835, 0, 0))
        for row in reversed(img):
            line = b''.join(bytes([b, g, r]) for (r, g, b) in row)
            f.write(line + b'\0' * (stride - len(line)))


write_bmp(sys.argv[1] if len(sys.argv) > 1 else 'sample-24.bmp')
