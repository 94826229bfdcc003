#version 330 core
out vec4 FragColor;

struct Material {
    vec3 color;
    float shininess;
};

struct DirLight {
    vec3 direction;
    vec3 ambient;
    vec3 diffuse;
    vec3 specular;
};

#define NR_DIR_LIGHTS 2

in vec3 FragPos;
in vec3 Normal;

uniform vec3 viewPos;
uniform Material material;
uniform DirLight dirLights[NR_DIR_LIGHTS];

// Blinn-Phong: ambient everywhere, diffuse and a highlight on the side facing the light.
vec3 shade(DirLight light, vec3 normal, vec3 viewDir)
{
    vec3 toLight = normalize(-light.direction);
    float diffuse = max(dot(normal, toLight), 0.0);
    vec3 halfway = normalize(toLight + viewDir);
    float specular = diffuse > 0.0 ? pow(max(dot(normal, halfway), 0.0), material.shininess) : 0.0;
    return light.ambient * material.color
         + light.diffuse * diffuse * material.color
         + light.specular * specular;
}

void main()
{
    vec3 normal = normalize(Normal);
    vec3 viewDir = normalize(viewPos - FragPos);
    vec3 result = vec3(0.0);
    for (int i = 0; i < NR_DIR_LIGHTS; i++)
        result += shade(dirLights[i], normal, viewDir);
    FragColor = vec4(result, 1.0);
}
