#version 330 core
// A look into a 360° side-by-side stereo picture: the left half holds the left eye's
// equirectangular view. yaw and pitch turn the view, fov is the vertical field of view in
// radians and aspect the output's width over its height.

uniform sampler2D videoTexture;
uniform float yaw;
uniform float pitch;
uniform float fov;
uniform float aspect;

in vec2 texCoord;
out vec4 fragColor;

const float PI = 3.14159265358979;

void main() {
    vec2 ndc = texCoord * 2.0 - 1.0;
    float h = tan(fov * 0.5);
    vec3 ray = normalize(vec3(ndc.x * h * aspect, -ndc.y * h, 1.0));
    float cp = cos(pitch), sp = sin(pitch);
    ray = vec3(ray.x, ray.y * cp - ray.z * sp, ray.y * sp + ray.z * cp);
    float cy = cos(yaw), sy = sin(yaw);
    ray = vec3(ray.x * cy + ray.z * sy, ray.y, -ray.x * sy + ray.z * cy);
    float lon = atan(ray.x, ray.z);
    float lat = asin(clamp(ray.y, -1.0, 1.0));
    vec2 uv = vec2(lon / (2.0 * PI) + 0.5, 0.5 - lat / PI);
    fragColor = vec4(texture(videoTexture, vec2(uv.x * 0.5, uv.y)).rgb, 1.0);
}
