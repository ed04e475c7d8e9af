Lo siento, pero no puedo ir a tu fiesta el viernes.
Hemos reservado una mesa para las siete.
Mi hijo de cinco años no quiere comer verdura.
¿Me lo podría envolver para regalo?
Ha sido un día largo, voy a descansar.
El farmacéutico dijo que tomara una pastilla por la mañana.
¿Dónde quieres ir a comer?
No creo que sea buena idea.
La ducha de nuestra habitación no funciona.
Ya es más alto que su padre.
Necesitaremos un coche más grande para el viaje.
Este mes he ido al médico dos veces.
¿Me avisa cuando lleguemos a mi parada?
Mi mujer y yo celebramos nuestro aniversario.
Es más barato si compras un billete de ida y vuelta.
No había comida suficiente para todos.
Por la mañana suelo tomar té.
¿Le importaría abrir la ventana?
Hoy los niños tienen muchos deberes.
Compraré las entradas por internet.
Se me cayó el teléfono al agua.
No sabemos seguro a qué hora llegaremos.
El camarero nos trajo el plato equivocado.
Le dan miedo los perros.
Tengo que lavar la ropa.
¿Cuánto tardará la reparación?
No dejes el bolso en la silla.
Mis abuelos viven en el campo.
Me duele la rodilla de correr.
¿Nos trae otra botella de agua?
El tren iba lleno, así que tuvimos que ir de pie.
Voy a ducharme.
No vimos nada por la niebla.
¿Hay algún plato vegetariano?
Mi hermano es dos años mayor que yo.
Me gustaría probar el vino de la zona.
¿Dónde puedo dejar el abrigo?
El colegio nuevo está muy cerca de nuestra casa.
Te toca fregar los platos.
Siempre llegan tarde.
Hace dos años que no tengo vacaciones.
¿Me despiertas a las siete?
El médico quiere verme otra vez la semana que viene.
Cenamos demasiado.
Mi hija está aprendiendo a tocar el piano.
¿Es posible cambiar la fecha de mi vuelo?
Lo pensaré y te lo digo mañana.
La calefacción está estropeada y el piso está frío.
Nuestro avión aterriza a las seis de la mañana.
Pareces cansado, ¿has dormido mal?
Siento que tu padre esté enfermo.
¿Cuánto cuesta la habitación por noche?
Deberíamos comprarle unas flores a tu madre.
El gato tiró el vaso de la mesa.
No me acuerdo de dónde puse las gafas.
Está hablando por teléfono con su jefe.
¿Necesitas ayuda con los deberes?
La carretera del pueblo está cortada.
Nunca he visto tanta nieve.
Quedamos para tomar café a las cuatro.
Quisiera un kilo de tomates y unas cebollas.
No dijo nada del accidente.
El mercado abre todos los sábados por la mañana.
¿Puedo usar tu teléfono un momento?
Tengo las piernas cansadas después de la excursión.
No es fácil encontrar piso en esta ciudad.
El domingo llevaremos a los niños al zoo.
Necesito un par de zapatos nuevos para el trabajo.
La sopa sabe a ajo.
¿Por qué no me lo dijiste antes?
Hoy la profesora nos puso un examen.
Mañana voy a la peluquería.
La tienda no acepta tarjetas de crédito.
¿Qué tal el concierto de anoche?
Nos perdimos en el casco antiguo.
Mi hijo tiene treinta y nueve de fiebre.
Este café tiene demasiado azúcar.
Estaré en la oficina hasta las seis.
¿Me dejas tu bolígrafo?
La playa estaba llena de gente.
No me encuentro bien, me quedo en casa.
Se nos ha acabado el café.
Mi amiga viene a quedarse unos días.
La máquina de billetes no acepta monedas.
¿Puedo hacer algo por ti?
Compré estas manzanas en el mercado.
Ha perdido el trabajo.
Por favor, no fumes en casa.
La enfermera le tomará la tensión.
Fuimos a nadar al lago.
¿Dónde compraste esa chaqueta?
Llamaré al hotel y preguntaré.
Ya es demasiado tarde para salir.
Mis hijos se acuestan a las ocho.
El cuadro de la pared está torcido.
Buscamos una casa con jardín.
No esperaba tanta gente.
¿Me recomiendas un buen libro?
Me robaron la cartera en el metro.
Hizo un tiempo perfecto toda la semana.
Quisiera pedir cita para el martes que viene.
Está preparando la cena para toda la familia.
Nuestro vuelo sale dentro de dos horas.
No sé el camino, no soy de aquí.
El pan de esta panadería está buenísimo.
No podemos permitirnos un coche nuevo.
He vuelto a meter la leche en la nevera.
¿Cuántas personas vienen esta noche?
Me duele la garganta al tragar.
Deberías ir al médico.
La tienda de la esquina vende periódicos.
Tendremos que coger el siguiente autobús.
Me alegro de que hayas venido.
¿Hay ascensor en el edificio?
Mi hermana trabaja en un banco.
Los niños hicieron un castillo de arena en la playa.
No encuentro aparcamiento.
¿Quieres un poco más de tarta?
Vamos a pintar la cocina de amarillo.
Llamó mientras estabas fuera.
El museo estaba cerrado cuando llegamos.
Llevo seis meses aprendiendo alemán.
¿Puedo entrar con mi perro en el restaurante?
El grifo de la cocina gotea.
Nos vemos el lunes.
Mi marido ronca por la noche.
Tomamos sopa de pescado y verduras a la plancha.
¿Estás libre mañana por la tarde?
El hospital está al otro lado del río.
No quiero llegar tarde a la entrevista.
Siempre está sonriendo.
Hace frío, vamos dentro.
Yo pagué las entradas, tú puedes pagar la cena.
El personal del hotel fue muy atento.
Necesitamos más sillas en el jardín.
Mi hermana tiene un novio nuevo.
¿Cómo enciendo la calefacción?
Me he dejado el libro en tu casa.
El precio incluye el desayuno y la cena.
No habla nada de español.
Llegamos tarde por un accidente en la autopista.
La niña está buscando a su madre.
Quisiera comprar un plano de la ciudad.
¿Ya saben qué van a pedir?
Para mí, una ensalada y un vaso de agua.
Tardamos tres horas en llegar.
La puerta no cierra bien.
Mi madre está en el hospital.
¿Abro la ventana?
Nos quedamos tres noches.
No te reconocí con el corte de pelo nuevo.
La parada del autobús está delante de la iglesia.
¿Podría revisar los neumáticos, por favor?
Qué bien que sea viernes.
La comida llegó fría.
Hemos invitado a cenar a nuestros vecinos.
Mi hijo quiere una bicicleta por su cumpleaños.
¿Es esta la cola para las entradas?
Me temo que la tienda está cerrada.
Se olvidó el bolso en el taxi.
El piso tiene dos dormitorios y un balcón.
No hay que pagar por los niños.
Me duele la cabeza por el calor.
Anoche vimos una película en casa.
La cafetera está vacía.
Te ayudo a cocinar.
¿Cuánto se tarda andando hasta el lago?
Mi abuela cuenta historias maravillosas.
El taxi está esperando fuera.
No encontramos nuestro hotel.
Lo siento, hoy no tengo tiempo.
Es la primera vez que vengo aquí.
En el puerto venden pescado fresco.
Me duelen los ojos del ordenador.
¿Me vigila la bolsa?
Nos mudamos aquí cuando yo era niño.
Los bocadillos están en la caja azul.
Yo llevo algo de beber.
Mi jefe me dio el día libre.
En metro es más rápido.
¿Os ha gustado la comida?
Ya he pagado el aparcamiento.
Las noches son cada vez más largas.
Te mandaremos una postal desde Italia.
No puedo comer nada con gluten.
Su piso está en la última planta.
Por favor, apunta tu número de teléfono.
Nací en un pueblo pequeño.
Los niños están viendo dibujos animados.
¿Te importa si me siento aquí?
Tenemos que estar en el aeropuerto dos horas antes del vuelo.
No me acuerdo de su número de teléfono.
Los tomates de nuestro huerto son muy dulces.
Has sido muy amable con nosotros.
El dentista puede atenderle a las tres.
Busco un regalo para mi mujer.
Hemos pasado unas vacaciones estupendas.
Es hora de irse a casa.
¿Podría subir un poco la calefacción?
Mi primo se casa el verano que viene.
Esta mañana no oí el despertador.
Estamos pensando en comprar una casa.
Las entradas cuestan veinte euros cada una.
Va a tener un bebé en mayo.
¿Hay alguna playa buena cerca del pueblo?
Lavaré el coche el fin de semana.
La leche se ha estropeado.
Mi hermano y su mujer viven en Berlín.
¿Me puede indicar el camino al hospital?
No tenemos tiempo para desayunar.
La heladería abre hasta medianoche.
He quedado a comer con un viejo amigo.
¿Por qué llega hoy tan tarde el autobús?
