# callgrind format
version: 1
creator: callgrind-3.19.0
pid: 15423
cmd:  /work/wt/planes/build-bench/bench/bench_profile --module=/tmp/planes/before.so load planes8_w2480 65536 3
part: 1


desc: I1 cache: 
desc: D1 cache: 
desc: LL cache: 

desc: Timerange: Basic block 0 - 631217565
desc: Trigger: Program termination

positions: line
events: Ir
summary: 107044586


ob=(11) /tmp/planes/before.so
fl=(187) ???
fn=(1504) fltLoad
0 3
cfn=(1506) img::LoadImage(LoadRequest*)
calls=3 0 
0 107044538

fn=(1524) img::FillFixedPalette(int, PaletteEntry*)
0 41520

fn=(1600) img::CountScaleOf(img::HeaderKind)
0 30

fn=(1614) img::DecodeLinePiece(img::LineDecoding*, unsigned char const**, unsigned char const*, bool)
0 1180407
cob=(3) /usr/lib/x86_64-linux-gnu/libc.so.6
cfi=(175) ./string/../sysdeps/x86_64/multiarch/memset-vec-unaligned-erms.S
cfn=(1228) __memset_avx2_unaligned_erms
calls=57 167 
0 735
0 57
0 55416
cob=(3)
cfi=(170) ./string/../sysdeps/x86_64/multiarch/memmove-vec-unaligned-erms.S
cfn=(1124) __memcpy_avx_unaligned_erms
calls=798 264 
0 11496
0 798
0 8982

fn=(1586) img::DecodedHeaderOf(img::StreamDecoder const&)
0 6

fn=(1482) img::ShapeOfHeader(unsigned char const*, unsigned int)
0 564

fn=(1506)
0 81
cob=(8) /work/wt/planes/build-bench/tests/libtestkernel.so
cfi=(161) ???
cfn=(1510) HostOpen
calls=3 0 
0 3885
0 3
0 24
cob=(8)
cfi=(161)
cfn=(1438) HostSeek
calls=3 0 
0 432
0 3
0 30
cfn=(1522) img::(anonymous namespace)::LoadOpenFile(LoadRequest*, int, int, img::(anonymous namespace)::LoadBuffers*) [clone .constprop.0]
calls=3 0 
0 107030735
0 27
cob=(8)
cfi=(161)
cfn=(1620) HostFree
calls=3 0 
0 4323
0 3
0 12
cob=(8)
cfi=(161)
cfn=(1620)
calls=3 0 
0 1596
0 3
0 12
cob=(8)
cfi=(161)
cfn=(1620)
calls=3 0 
0 1722
0 3
0 6
cob=(8)
cfi=(161)
cfn=(1640) HostClose
calls=3 0 
0 1614
0 3
0 21

fn=(1536) img::LineByteCount(int, int)
0 18

fn=(1572) img::FeedDecoder(img::StreamDecoder*, unsigned char const*, unsigned int, unsigned int*)
0 16047
cfn=(1614)
calls=531 0 
0 1257891
0 10428
cfn=(1602) img::AssembleDecodedLine(img::StreamDecoder*)
calls=270 0 
0 677970
0 4641
cfn=(1574) img::(anonymous namespace)::TakeHeader(img::StreamDecoder*, unsigned char const**, unsigned char const*)
calls=3 0 
0 23385
0 3

fn=(1602)
0 199956
cfn=(1604) img::ClearMissingPlanes(unsigned char*, unsigned int, int)
calls=10524 0 
0 105240
0 21048
cfn=(1598) img::AssembledPlanes(int)
calls=10524 0 
0 84192
0 115764
cfn=(1606) img::AssembleEightPlanes(unsigned char const*, unsigned int, int, unsigned char*, img::PlaneCode)
calls=10524 0 
0 25899564

fn=(1608) img::AssembleEightPlaneWideBlocks(unsigned char const*, unsigned int, unsigned int, unsigned char*)
0 19679880

fn=(1582) img::DeliveredBitsOf(img::HeaderKind, int)
0 72

fn=(1588) img::AttachLineBuffers(img::StreamDecoder*, unsigned char*, unsigned int, unsigned char*, unsigned int, unsigned char*, unsigned int)
0 48
cfn=(1590) img::LineBufferNeedsOf(img::StreamDecoder const&)
calls=3 0 
0 309
0 96
cfn=(1592) img::DecodedLineBytes(img::HeaderKind, int, int)
calls=3 0 
0 24
0 9
cfn=(1594) img::MayBePadded(img::HeaderFacts const&)
calls=3 0 
0 66
0 78
cfn=(1600)
calls=3 0 
0 15
0 54
cfn=(1600)
calls=3 0 
0 15
0 12

fn=(1598)
0 84216

fn=(1564) img::StartDecoder(img::StreamDecoder*, img::DecoderSetup const&)
0 633
cfn=(1566) img::WidestPlaneCode()
calls=3 0 
0 33
0 9

fn=(1574)
0 48
cfn=(1584) img::(anonymous namespace)::TakeHeader(img::StreamDecoder*, unsigned char const**, unsigned char const*) [clone .cold]
calls=3 0 
0 30
0 852
cfn=(1524)
calls=3 0 
0 20760
0 15
cfn=(1578) img::(anonymous namespace)::ResolveShape(img::StreamDecoder*)
calls=3 0 
0 1596
0 24
cob=(3)
cfi=(170)
cfn=(1124)
calls=3 264 
0 36
0 3
0 21

fn=(1578)
0 30
cfn=(1482)
calls=3 0 
0 564
0 615
cfn=(1580) img::IsBasicPlaneCount(int)
calls=3 0 
0 150
0 15
cfn=(1582)
calls=3 0 
0 36
0 24
cfn=(1582)
calls=3 0 
0 36
0 126

fn=(1584)
0 30

fn=(1590)
0 30
cfn=(1592)
calls=3 0 
0 24
0 9
cfn=(1594)
calls=3 0 
0 66
0 66
cfn=(1596) img::IsPlanar(img::HeaderKind)
calls=3 0 
0 15
0 51
cfn=(1598)
calls=3 0 
0 24
0 24

fn=(1604)
0 105240

fn=(1522)
0 483
cfn=(1524)
calls=3 0 
0 20760
0 15
cob=(8)
cfi=(161)
cfn=(1528) HostSetPalette
calls=3 0 
0 1775
0 3
0 63
cfn=(1536)
calls=3 0 
0 18
0 12
cfn=(1538) img::PaddedLineByteCount(int, int)
calls=3 0 
0 36
0 24
cob=(8)
cfi=(161)
cfn=(1542) HostAlloc
calls=3 0 
0 204231
0 3
0 57
cob=(8)
cfi=(161)
cfn=(1542)
calls=3 0 
0 33091
0 3
0 30
cob=(8)
cfi=(161)
cfn=(1542)
calls=3 0 
0 33155
0 3
0 36
cob=(8)
cfi=(161)
cfn=(1454) HostRead
calls=3 0 
0 197868
0 3
0 93
cfn=(1564)
calls=3 0 
0 675
0 63
cfn=(1570) img::AtFastLineStart(img::StreamDecoder const&)
calls=3 0 
0 12
0 108
cfn=(1570)
calls=6 0 
0 150
0 4488
cfn=(1570)
calls=264 0 
0 4863
0 528
cfn=(1570)
calls=264 0 
0 6600
0 53941554
cfn=(1602)
calls=10254 0 
0 25747794
0 471684
cob=(9) /work/wt/planes/build-bench/bench/bench_profile
cfi=(162) ???
cfn=(1612) bench::LoadRun::CopyLine(FileInfo*, BitmapDesc*, unsigned char*, int, int, int, unsigned long)
calls=10254 0 
0 2869848
0 405972
cfn=(1572)
calls=537 0 
0 1990365
0 13521
cob=(9)
cfi=(162)
cfn=(1612)
calls=264 0 
0 73878
0 3742617
cob=(9)
cfi=(162)
cfn=(1612)
calls=6 0 
0 1680
0 3297
cfn=(1586)
calls=3 0 
0 6
0 63
cfn=(1588)
calls=3 0 
0 726
0 1353
cob=(8)
cfi=(161)
cfn=(1454)
calls=261 0 
0 17056563
0 261
0 2424
cob=(8)
cfi=(161)
cfn=(1454)
calls=3 0 
0 197868
0 3
0 9

fn=(1566)
0 6
cfn=(1568) img::ProcessorHasAvx2()
calls=3 0 
0 15
0 12

fn=(1606)
0 284148
cfn=(1610) img::AssembleEightPlaneBlocks(unsigned char const*, unsigned int, unsigned int, unsigned int, unsigned char*)
calls=10524 0 
0 3009864
0 2904624
cfn=(1608)
calls=10524 0 
0 19679880
0 21048

fn=(1570)
0 11625

fn=(1580)
0 150

fn=(1538)
0 36

fn=(1568)
0 15

fn=(1592)
0 48

fn=(1594)
0 132

fn=(1610)
0 3009864

fn=(1596)
0 15

ob=(7) /usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30
fl=(152) ???
fn=(1148) operator new(unsigned long)
0 184
cob=(3)
cfi=(154) ./malloc/./malloc/malloc.c
cfn=(904) malloc
calls=9709 3281 
0 2354
0 23
0 92

fn=(1192) operator delete(void*, unsigned long)
0 42
cfn=(1198) operator delete(void*)
calls=9709 0 
0 1911
0 21

fn=(1198)
0 42
cob=(3)
cfi=(154)
cfn=(1204) free
calls=9709 3350 
0 1848
0 21

fn=(1158) std::_Rb_tree_insert_and_rebalance(bool, std::_Rb_tree_node_base*, std::_Rb_tree_node_base*, std::_Rb_tree_node_base&)
0 409

fn=(1632) std::_Rb_tree_rebalance_for_erase(std::_Rb_tree_node_base*, std::_Rb_tree_node_base&)
0 336

ob=(3)
fl=(170)
fn=(1124)
264 11612
+6 11612
+1 11612
+2 10998
+1 10998
+1 10998
+3 96
+1 96
+1 96
+3 192
+30 614
+1 614
+2 467
+1 467
+2 375
+4 375
+1 309
+1 309
+1 309
+1 309
+1 45
+1 45
+2 45
+2 45
-2 264
+2 264
+6 66
+1 66
+1 66
+1 66
+1 66
+7 147
+1 147
+1 147
+1 147
+2 147
+17 92
+1 92
+1 92
+1 92
+1 92
+7 93
+1 93
+1 93
+1 93
+1 93
+1 93
+1 186
+5 10902
+1 10902
+5 10635
+1 10635
+2 111
+1 111
+1 111
+2 18
+1 18
+1 18
+1 18
+1 18
+1 18
+1 18
+1 18
+1 18
+1 18
+1 18
+1 18
+1 18
+1 18
+1 36
+4 10524
+1 10524
+4 10524
+2 10524
+4 10524
+1 10524
+11 10524
+3 10524
+2 10524
+2 10524
+4 10524
+1 10524
+9 9867
+1 9867
+2 9867
+2 9867
+1 9867
+1 9867
+3 9867
+2 9867
+2 9867
+2 19734
+6 9867
+1 9867
+1 9867
+1 9867
+1 9867
+1 9867
+1 9867
+1 9867
+1 9867
+1 9867
+1 9867
+1 9867
-11 177606
+1 177606
+1 177606
+1 177606
+1 177606
+1 177606
+1 177606
+1 177606
+1 177606
+1 177606
+1 177606
+1 177606
+2 9867
+1 9867
+1 9867
+1 9867
+2 9867
+4 19734
+13 657
+1 657
+2 657
+1 657
+1 657
+2 657
+2 657
+2 1314
+6 657
+1 657
+1 657
+1 657
+1 657
+1 657
+1 657
+1 657
+1 657
+1 657
+1 657
+1 657
-11 11826
+1 11826
+1 11826
+1 11826
+1 11826
+1 11826
+1 11826
+1 11826
+1 11826
+1 11826
+1 11826
+1 11826
+2 657
+1 657
+1 657
+1 657
+2 657
+1 1314
+9 267
+7 267
+1 267
+30 267
+1 267
+4 267
+2 267
+3 267
+4 267
+1 267
+3 267
+1 267
+24 267
+2 267
+2 267
+2 267
+3 267
+1 267
+2 17336154
+3 267
+2 267
+2 534

fl=(171) ./string/../sysdeps/x86_64/multiarch/memcmp-avx2-movbe.S
fn=(1166) __memcmp_avx2_movbe
80 1378
+1 1378
+75 283
+10 283
+1 283
+1 283
+3 566
401 1378
+1 1378
+5 1378
+1 1378
+1 1378
+1 1378
+1 1378
+3 1373
+1 1373
+1 1373
+1 1373
+3 1373
+1 1373
+1 1090
+1 2180
+6 5
+1 5
+2 5
+1 5
+30 1
+1 1
+2 1
+10 5
+1 5
+1 5
+1 5
+1 4
+1 4
+1 4
+2 4
+2 4

fl=(180) ./nptl/./nptl/pthread_mutex_unlock.c
fn=(1294) pthread_mutex_unlock@@GLIBC_2.2.5
368 594
cfn=(1296) __pthread_mutex_unlock_usercnt
calls=312 51 
* 6237

fn=(1296)
51 891
+1 594
-4 297
+9 594
+5 297
+1 594
+2 297
-26 297
+1 1188
+1 297
+31 297
+32 594

fl=(169) ./string/../sysdeps/x86_64/multiarch/strlen-avx2.S
fn=(1116) __strlen_avx2
65 3
+1 3
+1 3
+3 3
+2 3
+1 3
+3 3
+1 3
+8 3
+1 3
+1 3
+5 6

fl=(83) ./string/../sysdeps/x86_64/multiarch/ifunc-avx2.h
fn=(386) strlen
40 5
-2 2
fi=(112) ./string/../sysdeps/x86_64/multiarch/strlen.c
-9 2
fe=(83)
+12 2
+1 3
+3 2
+4 3
+3 5

fl=(154)
fn=(928) alloc_perturb
1999 12
+2 4

fn=(1204)
3350 60
-4 30
+14 30
-14 60
+12 30
+4 30
-4 30
+4 60
+17 90
fi=(155) ./malloc/./malloc/arena.c
162 90
fe=(154)
3385 60
cfn=(1208) _int_free
calls=9714 4417 
* 2589
+3 30
+1 120

fn=(1238) unlink_chunk.constprop.0
1620 21
+2 105
+3 21
+1 42
+2 84
-3 21
+6 21
+1 21
+1 96
+2 20
+1 30
+3 20
+14 10
+1 10
+3 42

fn=(904)
3281 160
+7 64
1338 64
+19 160
3298 64
+2 128
+3 64
+10 32
+28 80
-36 69
3187 32
+1 32
+2 16
+1 16
-1 48
+1 16
+1 16
3341 80
-26 64
cfn=(916) _int_malloc
calls=7072 1338 
* 3943
+1 80
fi=(155)
162 32
fe=(154)

fn=(1208)
4417 240
+10 30
-10 90
+10 60
+6 150
+1 60
+4 150
+8 150
-1 60
+1 60
+9 21
+9 21
-15 21
+6 42
+20 84
+14 18
4698 330
4565 18
+6 27
+7 9
-4 9
+4 18
+3 18
+5 27
+3 18
+1 18
+1 18
2006 27
4597 18
+1 3
+2 3
-1 3
+2 12
+2 6
cfn=(1238)
calls=9 1620 
* 69
+3 18
+5 18
+4 3
+9 3
-1 3
+1 9
+1 6
-1 6
-1 6
+1 18
+1 12
+12 9
-10 9
+11 9
-1 9
-8 18
+2 18
+3 9
+1 9
+2 9
+1 9
+30 18
+1 18
+3 18
3177 21
+2 21
-4 21
+2 63
+1 21
+1 21
4478 21
4688 27
-76 6
+1 6
-1 6
cfn=(1238)
calls=3517 1620 
* 147
+1 6
+61 30

fn=(916)
1338 32
3766 128
1357 16
3766 16
1357 48
3807 32
+27 32
+2 42
+3 7
+2 14
+56 18
+62 120
+1 27
+20 16
-1 16
-1 16
+1 32
+1 64
+4 16
+6 80
-1 16
+1 16
+3 32
+1 16
+2 32
-3 2
+1 1
+2 2
+1 51
+2 17
+1 68
+2 68
-10 17
+12 34
+1 34
+2 34
+11 66
+31 13
+1 13
+4 26
+29 26
+8 166
+1 27
+1 9
-1 9
+4 18
3900 7
+2 7
-2 7
+2 14
-61 21
4409 144
4085 8
+1 12
+1 4
-1 4
+57 8
+9 4
-9 8
+9 4
-9 8
+1 4
+1 4
+1 4
+1 4
+6 8
-10 18
+9 9
-9 18
+9 9
-9 18
+1 9
+1 9
+1 9
+1 9
+6 18
3990 51
4168 24
+11 24
+2 18
+3 9
-3 9
+3 18
+68 12
+1 12
+1 12
-1 12
+1 12
+1 24
+1 36
+5 42
+16 81
+2 162
-4 186
+8 12
+3 24
4162 39
4019 14
+2 4
-1 8
4140 51
4268 12
-3 9
+5 12
+1 6
+24 24
+3 24
+2 12
+3 12
-3 24
+3 12
cfn=(1238)
calls=3529 1620 
* 348
+3 36
+15 24
-5 12
+5 24
+1 24
+3 12
+1 12
+1 12
+3 24
+1 3
+1 24
+2 18
+3 72
+2 27
+1 9
1999 9
4343 9
1999 18
4337 24
+2 9
+1 3
1999 3
4343 3
1999 6
4405 16
cfn=(928)
calls=43 1999 
* 16
* 8
4025 4
-1 4
+3 4
-1 4
+1 8
+1 12
+1 8
+6 32
+2 12
+4 4
-3 4
+4 4

fl=(89) ./string/../sysdeps/x86_64/multiarch/ifunc-memset.h
fn=(322) memset
54 5
+3 3
+7 2
+9 2
+2 2
+10 2
+8 2
+3 5

fl=(163) ./csu/../csu/libc-start.c
fn=(1078) __libc_start_main@@GLIBC_2.34
cfi=(164) ./csu/../sysdeps/nptl/libc_start_call_main.h
cfn=(1096) (below main)
calls=1 29 
360 107044586

fl=(164)
fn=(1096)
cob=(9)
cfi=(162)
cfn=(1104) main
calls=1 0 
58 107044586

fl=(175)
fn=(1228)
167 132
+5 66
+1 66
+1 18
+1 18
+1 18
+2 6
+1 6
+1 12
+9 3
+1 3
+2 6
+53 12
+1 12
+6 3
+1 3
+12 3
+3 3
+1 3
+64 9
+1 9
+1 9
+1 256233
+1 9
+1 18
+7 48
+9 48
+1 48
+5 39
+1 39
+1 24
+1 24
+1 3
+1 3
+21 9
+1 9
+1 9
+9 15
+1 15
+5 15
+8 21
+1 21
+5 21
+7 3
+1 3
+1 3
+5 3

fl=(179) ./nptl/./nptl/pthread_mutex_lock.c
fn=(1288) pthread_mutex_lock@@GLIBC_2.2.5
80 891
+4 594
-7 594
+11 594
+2 891
-46 297
+1 1188
+49 891
+85 297
+5 297
-2 297
-58 297
+66 891
45 891
+1 594

ob=(1) /usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2
fl=(141) ./elf/../sysdeps/x86_64/dl-trampoline.h
fn=(524) _dl_runtime_resolve_xsave
76 11
+3 11
+2 11
+10 11
+6 11
+1 11
+1 11
+1 11
+1 11
+1 11
+1 11
+4 11
+1 11
+3 11
+1 11
+2 11
+1 11
+1 11
+1 11
+1 11
+1 11
+2 11
+7 11
+1 11
+1 11
cfi=(142) ./elf/./elf/dl-runtime.c
cfn=(526) _dl_fixup
calls=60 -84 
* 9800
+1 11
+5 11
+1 11
+1 11
+2 11
+1 11
+1 11
+1 11
+1 11
+1 11
+1 11
+2 11
+2 11
+4 11
+2 11

fl=(33) ./string/../sysdeps/x86_64/multiarch/../multiarch/strcmp-sse2.S
fn=(98) strcmp
131 10
+1 10
+2 10
+1 10
+21 10
+1 10
+1 8
+1 8
+1 7
+1 7
+1 7
+1 7
+17 7
+1 7
+1 7
+1 7
+1 7
+1 7
+1 7
+5 1
+1 1
+9 1
+1 1
+1 1
+1 1
+1 1
+1 1
+1 1
+1 1
-7 3
+1 3
+1 3
+1 3
+1 3
+1 3
+1 3
+1 3
+1 4
+1 1
+1 1
+1 1
+2 1
+1 1
+1 1
+1 1
+1 1
+1 1
-5 3
+1 3
+1 3
+1 3
+1 3
+1 3
780 1
+1 1
+1 1
+1 1
+1 1
+2 1
+1 1
+1 1
+1 1
+1 1
+1 1
+1 1
+1 1
+4 1
+1 1
+1 1
+6 1
+1 1
+1 2
+4 1
+1 1
+3 1
+1 1
+1 1
+2 1
+1 1
+1 1
+4 1
+1 1
+1 1
+1 1
+1 1
+1 1
1613 1
+1 1
+1 1
+1 1
+1 1
+2 1
+1 1
+1 1
+1 1
+1 1
+1 1
+1 1
+1 1
+4 1
+1 1
+1 1
+6 1
+1 1
+1 2
+4 1
+1 1
+3 1
+1 1
+1 1
+2 1
+1 1
+1 1
+4 1
+1 1
+1 1
+1 1
+1 1
+1 1
1851 1
+1 1
+1 1
+1 1
+1 1
+2 1
+1 1
+1 1
+1 1
+1 1
+1 1
+1 1
+1 1
+4 1
+1 1
+1 1
+6 1
+1 1
+1 2
+4 1
+1 1
+3 1
+1 1
+1 1
+2 1
+1 1
+1 1
+4 1
+1 1
+1 1
+1 1
+1 1
+1 1
+7 1
+1 1
+2 1
+1 1
+2 1
+1 1
+1 1
+2 1
+1 1
+1 1
+4 1
+1 1
+1 1
+1 1
+1 1
+1 1
+41 1
+1 1
+1 1
+1 1
+1 1
+2 1
+1 1
+1 1
+1 1
+1 1
+1 1
+1 1
2093 3
+2 3
+1 3
+1 3
+1 3
-3 1
+1 1
+1 1
+1 1
+1 2
+5 1
+6 1
+1 1
+8 1
+1 1
-16 9
+6 9
+1 9
+8 9
+1 9

fl=(1) ???
fn=(0) 0x000000000001aba0
cob=(9)
cfi=(162)
cfn=(1076) (below main)
calls=1 0 
0 107044586

fl=(78) ./elf/./elf/dl-lookup.c
fn=(298) do_lookup_x
348 88
+1 11
-1 44
+6 11
-6 22
+7 11
+41 11
-30 22
+30 11
-30 44
+14 150
+8 50
-4 50
+1 50
+3 200
+1 100
+3 50
-3 50
+4 100
+7 50
-3 100
-2 50
+5 150
+3 350
+99 117
359 100
+3 100
+4 100
+4 100
+4 100
fi=(4) ./elf/../sysdeps/generic/ldsodefs.h
141 22
+1 33
fe=(78)
460 22
fi=(80) ./elf/../sysdeps/generic/dl-protected.h
29 44
fe=(78)
467 84
+16 22
+1 11
+1 22
-78 42
-1 28
+2 28
+2 13
+6 52
-6 13
+6 91
+7 51
-10 140
+3 11
-1 22
+1 11
-1 11
+2 22
-1 132
cfn=(300) check_match
calls=1901 71 
* 1013
+4 33
+86 88
-35 3
-17 4
172 16
437 99

fn=(294) _dl_lookup_symbol_x
756 143
fi=(79) ./elf/../sysdeps/generic/dl-new-hash.h
74 11
+3 22
-8 11
+1 22
+10 11
+1 22
-1 244
+1 488
+20 251
-2 251
+6 251
-3 502
+2 251
-30 251
+3 502
fe=(78)
758 11
+1 11
+3 11
-4 11
+1 11
+7 32
+3 11
+2 22
-2 11
+6 22
-7 132
+8 154
cfn=(298)
calls=1918 348 
* 4575
* 33
+28 11
-23 33
+23 11
-23 22
+24 66
+7 11
-7 11
+35 44
+34 11
-20 33
+3 22
-57 11
+76 99
fi=(79)
87 4
+1 4
+1 8
+1 4
fe=(78)

fn=(300)
71 11
+3 11
-3 132
+3 44
+13 11
-13 11
+13 11
-13 11
+13 33
+3 42
cfi=(33)
cfn=(98)
calls=142 +41 
* 251
* 10
+4 11
+1 22
+2 10
+19 10
+1 40
-38 11
+84 66
-18 12
+2 12
+1 6
-1 12
+1 18
-1 12
-29 15
cfi=(33)
cfn=(98)
calls=1836 +13 
* 168
* 10

fl=(142)
fn=(526)
46 77
+2 55
+1 11
+6 11
fi=(202) ./elf/../sysdeps/x86_64/dl-runtime.h
-27 11
fe=(142)
+21 11
+5 11
+1 11
-6 11
+6 22
+1 11
+2 11
-2 11
+2 11
-2 55
+7 22
+4 22
+4 33
+4 33
+1 44
+1 33
-8 6
+16 6
-1 6
+1 17
-1 5
+1 10
+10 110
cfi=(78)
cfn=(294)
calls=60 756 
* 8685
* 11
+4 55
+10 110
+15 44
+9 33
+26 33
fi=(5) ./elf/../sysdeps/x86_64/dl-machine.h
+61 11
fe=(142)
-57 66
-1 22
fi=(168) ./elf/../sysdeps/x86_64/dl-irel.h
32 2
cob=(3)
cfi=(89)
cfn=(322)
calls=2 +22 
* 23
cob=(3)
cfi=(83)
cfn=(386)
calls=2 +8 
* 24
fe=(142)
+93 4

ob=(8)
fl=(161)
fn=(1562) std::_Rb_tree<void const*, std::pair<void const* const, testkernel::RecordingKernel::Block>, std::_Select1st<std::pair<void const* const, testkernel::RecordingKernel::Block> >, std::less<void const*>, std::allocator<std::pair<void const* const, testkernel::RecordingKernel::Block> > >::_M_get_insert_hint_unique_pos(std::_Rb_tree_const_iterator<std::pair<void const* const, testkernel::RecordingKernel::Block> >, void const* const&)
0 264

fn=(1626) testkernel::RecordingKernel::Free(void*, int, char16_t const*)
0 108
cob=(3)
cfi=(179)
cfn=(1288)
calls=9 80 
0 288
0 9
0 237
cob=(7)
cfi=(152)
cfn=(1632)
calls=9 0 
0 336
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 1104
0 13
0 72
cob=(7)
cfi=(152)
cfn=(1192)
calls=9 0 
0 846
0 9
0 36
cob=(7)
cfi=(152)
cfn=(1192)
calls=9 0 
0 846
0 9
0 27
cob=(3)
cfi=(154)
cfn=(1204)
calls=9 3350 
0 1461
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 863
0 13
0 45
cob=(3)
cfi=(180)
cfn=(1294)
calls=9 368 
0 207
0 9
0 81

fn=(1510)
0 21
cfn=(1444) testkernel::Current()
calls=3 0 
0 6
0 3
0 9
cfn=(1444)
calls=3 0 
0 6
0 3
0 24
cfn=(1516) testkernel::RecordingKernel::Open(char const*, int, int)
calls=3 0 
0 3017
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 789
0 7

fn=(1534) testkernel::RecordingKernel::SetPalette(BitmapDesc*, PaletteEntry const*, int)
0 36
cob=(3)
cfi=(179)
cfn=(1288)
calls=3 80 
0 96
0 3
0 42
cob=(3)
cfi=(180)
cfn=(1294)
calls=3 368 
0 69
0 3
0 474

fn=(1494) std::_Rb_tree<int, std::pair<int const, testkernel::RecordingKernel::OpenFile>, std::_Select1st<std::pair<int const, testkernel::RecordingKernel::OpenFile> >, std::less<int>, std::allocator<std::pair<int const, testkernel::RecordingKernel::OpenFile> > >::erase(int const&)
0 66
cfn=(1496) std::_Rb_tree<int, std::pair<int const, testkernel::RecordingKernel::OpenFile>, std::_Select1st<std::pair<int const, testkernel::RecordingKernel::OpenFile> >, std::less<int>, std::allocator<std::pair<int const, testkernel::RecordingKernel::OpenFile> > >::_M_erase(std::_Rb_tree_node<std::pair<int const, testkernel::RecordingKernel::OpenFile> >*) [clone .isra.0]
calls=4 0 
0 387
0 75

fn=(1620)
0 63
cfn=(1444)
calls=9 0 
0 18
0 9
0 27
cfn=(1444)
calls=9 0 
0 18
0 9
0 72
cfn=(1626)
calls=9 0 
0 6619
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 793
0 13

fn=(1350) std::_Rb_tree<int, std::pair<int const, testkernel::RecordingKernel::OpenFile>, std::_Select1st<std::pair<int const, testkernel::RecordingKernel::OpenFile> >, std::less<int>, std::allocator<std::pair<int const, testkernel::RecordingKernel::OpenFile> > >::_M_get_insert_hint_unique_pos(std::_Rb_tree_const_iterator<std::pair<int const, testkernel::RecordingKernel::OpenFile> >, int const&)
0 96

fn=(1528)
0 21
cfn=(1444)
calls=3 0 
0 6
0 3
0 9
cfn=(1444)
calls=3 0 
0 6
0 3
0 24
cfn=(1534)
calls=3 0 
0 723
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 973
0 7

fn=(1646) testkernel::RecordingKernel::Close(int)
0 30
cob=(3)
cfi=(179)
cfn=(1288)
calls=3 80 
0 96
0 3
0 18
cfn=(1494)
calls=3 0 
0 528
0 3
0 21
cob=(3)
cfi=(180)
cfn=(1294)
calls=3 368 
0 69
0 3
0 27

fn=(1340) testkernel::RecordingKernel::OpenLocked(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, int)
0 81
cob=(3)
cfi=(171)
cfn=(1166)
calls=4 80 
0 54
0 3
0 84
cob=(3)
cfi=(171)
cfn=(1166)
calls=4 80 
0 54
0 3
0 111
cob=(7)
cfi=(152)
cfn=(1148)
calls=4 0 
0 162
0 3
0 39
cfn=(1350)
calls=4 0 
0 96
0 3
0 39
cob=(7)
cfi=(152)
cfn=(1158)
calls=4 0 
0 48
0 3
0 84
cob=(3)
cfi=(170)
cfn=(1124)
calls=4 264 
0 36
0 3
0 36
cob=(3)
cfi=(170)
cfn=(1124)
calls=4 264 
0 36
0 3
0 30

fn=(1542)
0 90
cfn=(1444)
calls=9 0 
0 18
0 9
0 27
cfn=(1444)
calls=9 0 
0 18
0 9
0 99
cfn=(1548) testkernel::RecordingKernel::Alloc(unsigned int, int, int, char16_t const*)
calls=9 0 
0 269397
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 797
0 13

fn=(1548)
0 117
cob=(3)
cfi=(179)
cfn=(1288)
calls=9 80 
0 288
0 9
0 393
cob=(3)
cfi=(171)
cfn=(1166)
calls=8 80 
0 144
0 8
0 26
cfn=(1466) std::_Rb_tree_iterator<std::pair<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const, int> > std::_Rb_tree<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, std::pair<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const, int>, std::_Select1st<std::pair<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const, int> >, std::less<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >, std::allocator<std::pair<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const, int> > >::_M_emplace_hint_unique<std::piecewise_construct_t const&, std::tuple<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&&>, std::tuple<> >(std::_Rb_tree_const_iterator<std::pair<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const, int> >, std::piecewise_construct_t const&, std::tuple<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >&&>&&, std::tuple<>&&)
calls=1 0 
0 387
0 1
0 96
cob=(3)
cfi=(171)
cfn=(1166)
calls=18 80 
0 354
0 18
0 239
cob=(3)
cfi=(154)
cfn=(904)
calls=9 3281 
0 2906
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 890
0 13
0 90
cob=(3)
cfi=(175)
cfn=(1228)
calls=9 167 
0 256368
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 864
0 13
0 621
cob=(3)
cfi=(170)
cfn=(1124)
calls=9 264 
0 90
0 9
0 186
cob=(3)
cfi=(180)
cfn=(1294)
calls=9 368 
0 207
0 9
0 86
cob=(3)
cfi=(171)
cfn=(1166)
calls=1 80 
0 21
0 1
0 84
cob=(7)
cfi=(152)
cfn=(1148)
calls=9 0 
0 1038
0 9
0 108
cob=(7)
cfi=(152)
cfn=(1148)
calls=9 0 
0 1081
0 9
0 117
cfn=(1562)
calls=9 0 
0 264
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 1572
0 13
0 84
cob=(7)
cfi=(152)
cfn=(1158)
calls=3 0 
0 48
0 3
0 30
cob=(7)
cfi=(152)
cfn=(1158)
calls=6 0 
0 231
0 6
0 246

fn=(1438)
0 30
cfn=(1444)
calls=4 0 
0 6
0 3
0 9
cfn=(1444)
calls=4 0 
0 6
0 3
0 33
cfn=(1450) testkernel::RecordingKernel::Seek(int, int, int, int)
calls=4 0 
0 339
0 3

fn=(1640)
0 9
cfn=(1444)
calls=3 0 
0 6
0 3
0 9
cfn=(1444)
calls=3 0 
0 6
0 3
0 12
cfn=(1646)
calls=3 0 
0 798
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 761
0 7

fn=(1444)
0 1188

fn=(1460) testkernel::RecordingKernel::Read(int, void*, unsigned int)
0 3204
cob=(3)
cfi=(179)
cfn=(1288)
calls=268 80 
0 8544
0 267
0 12015
cob=(3)
cfi=(171)
cfn=(1166)
calls=267 80 
0 4806
0 267
0 5607
cob=(3)
cfi=(171)
cfn=(1166)
calls=534 80 
0 10413
0 534
0 15219
cob=(3)
cfi=(171)
cfn=(1166)
calls=268 80 
0 4806
0 267
0 9879
cob=(3)
cfi=(171)
cfn=(1166)
calls=268 80 
0 4806
0 267
0 8811
cob=(3)
cfi=(170)
cfn=(1124)
calls=268 264 
0 17344164
0 267
0 2136
cob=(3)
cfi=(180)
cfn=(1294)
calls=268 368 
0 6141
0 267
0 2937

fn=(1466)
0 24
cob=(7)
cfi=(152)
cfn=(1148)
calls=3 0 
0 372
0 2
0 36
cfn=(1472) std::_Rb_tree<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, std::pair<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const, int>, std::_Select1st<std::pair<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const, int> >, std::less<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >, std::allocator<std::pair<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const, int> > >::_M_get_insert_hint_unique_pos(std::_Rb_tree_const_iterator<std::pair<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const, int> >, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)
calls=3 0 
0 131
0 2
0 24
cob=(7)
cfi=(152)
cfn=(1158)
calls=3 0 
0 82
0 2
0 36
cob=(3)
cfi=(170)
cfn=(1124)
calls=3 264 
0 24
0 2
0 6

fn=(1472)
0 54
cob=(3)
cfi=(171)
cfn=(1166)
calls=2 80 
0 41
0 2
0 34

fn=(1450)
0 39
cob=(3)
cfi=(179)
cfn=(1288)
calls=4 80 
0 96
0 3
0 102
cob=(3)
cfi=(180)
cfn=(1294)
calls=4 368 
0 69
0 3
0 27

fn=(1454)
0 1869
cfn=(1444)
calls=268 0 
0 534
0 267
0 801
cfn=(1444)
calls=268 0 
0 534
0 267
0 2136
cfn=(1460)
calls=268 0 
0 17445624
0 267

fn=(1496)
0 72
cob=(7)
cfi=(152)
cfn=(1192)
calls=4 0 
0 282
0 3
0 30

fn=(1516)
0 36
cob=(3)
cfi=(179)
cfn=(1288)
calls=3 80 
0 96
0 3
0 80
cob=(3)
cfi=(171)
cfn=(1166)
calls=2 80 
0 42
0 2
0 47
cob=(3)
cfi=(171)
cfn=(1166)
calls=3 80 
0 65
0 3
0 16
cfn=(1466)
calls=1 0 
0 356
0 1
0 24
cob=(3)
cfi=(169)
cfn=(1116)
calls=3 65 
0 39
cob=(1)
cfi=(141)
cfn=(524)
calls=1 76 
0 834
0 7
0 33
cob=(3)
cfi=(171)
cfn=(1166)
calls=3 80 
0 65
0 3
0 50
cob=(3)
cfi=(170)
cfn=(1124)
calls=3 264 
0 36
0 3
0 33
cfn=(1340)
calls=3 0 
0 1011
0 3
0 24
cob=(3)
cfi=(180)
cfn=(1294)
calls=3 368 
0 69
0 3
0 33

ob=(9)
fl=(162)
fn=(1352) bench::(anonymous namespace)::Module()
0 15

fn=(1104)
cfn=(1502) bench::LoadRun::Run()
calls=3 0 
0 107044586

fn=(1076)
cob=(3)
cfi=(163)
cfn=(1078)
calls=1 242 
0 107044586

fn=(1502)
0 18
cfn=(1352)
calls=3 0 
0 15
0 12
cob=(11)
cfi=(187)
cfn=(1504)
calls=3 0 
0 107044541

fn=(1612)
0 84192
cob=(3)
cfi=(170)
cfn=(1124)
calls=10524 264 
0 2819118
0 10524
0 31572

totals: 107044586
