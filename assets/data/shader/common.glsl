#version 330 core
// The video filter: places the decoded picture inside the output surface.
// t is the output coordinate (0 to 1 on each axis); the picture coordinate of an axis is
// t * scale + translate. The horizontal source coordinate is taken from the left edgeX part
// of the decoded frame (0.5 reads the left half of a side-by-side frame). What falls outside
// the picture stays empty (opaque black).

uniform sampler2D videoTexture;
uniform float scaleX;
uniform float scaleY;
uniform float edgeX;
uniform float translateX;
uniform float translateY;

in vec2 texCoord;
out vec4 fragColor;

void main() {
    vec2 picture = vec2(texCoord.x * scaleX + translateX, texCoord.y * scaleY + translateY);
    if (picture.x < 0.0 || picture.x > 1.0 || picture.y < 0.0 || picture.y > 1.0) {
        fragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    fragColor = vec4(texture(videoTexture, vec2(picture.x * edgeX, picture.y)).rgb, 1.0);
}
