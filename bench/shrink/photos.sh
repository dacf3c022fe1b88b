# Sourced by the shrink benchmarks: photo FOLDER INDEX makes FOLDER/photoNNN.jpg, a photo-like
# 12 MP JPEG (noise over smooth shapes, quality 92), different for every INDEX.
photo() {
  local d="$1" i="$2" v="$1/tmp-$2"
  mkdir -p "$v"
  for b in 0 1 2; do vips perlin "$v/p$b.v" 4000 3000 --cell-size $((180 + 37 * b + i)) --uchar; done
  vips bandjoin "$v/p0.v $v/p1.v $v/p2.v" "$v/rgb.v"
  vips gaussnoise "$v/n.v" 4000 3000 --sigma 9 --mean 0
  vips add "$v/rgb.v" "$v/n.v" "$v/sum.v"
  vips cast "$v/sum.v" "$v/u.v" uchar
  vips copy "$v/u.v" "$v/srgb.v" --interpretation srgb
  vips jpegsave "$v/srgb.v" "$d/photo$(printf %03d "$i").jpg" --Q 92
  rm -rf "$v"
}
export -f photo
